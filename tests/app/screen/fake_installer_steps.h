// Test doubles for the installer flow's steps: each step follows its contract, can be told to
// fail, and every call is recorded in order.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

#include "screen/installer_steps.h"

namespace qm::screen::testing {

// A door a fake step waits at until the test opens it.
class FakeGate : public QObject {
    Q_OBJECT

public:
    void open();
    bool isOpen() const { return _open; }

Q_SIGNALS:
    void opened();

private:
    bool _open = false;
};

struct FakePiece {
    qint64 received;
    qint64 total;
};

class FakeInstallerSteps {
public:
    FakeInstallerSteps();

    // The steps bound to this fake; it must outlive every use of them.
    InstallerSteps steps();

    // What the steps do.
    bool qmRunning = false;
    std::optional<QString> connectivityFailure;  // raised as InstallerError
    FakeGate* connectivityGate = nullptr;        // when set, the check waits for it
    QString imageUrl = QStringLiteral("https://images.quillmere.test/releases/Quillmere-2.4.dmg");
    std::optional<QString> lookupFailure;        // raised as InstallerError
    std::optional<QString> savePathFailure;      // raised as InstallerError
    QList<FakePiece> pieces;                     // one progress call per piece, in order
    std::optional<QString> downloadFailure;      // raised as HttpClientError after the pieces
    std::optional<QString> installFailure;       // raised by mountAndInstall as qm::Error
    std::function<void()> whenInstalling;        // runs inside mountAndInstall
    std::function<void()> whenCheckingRunning;   // runs inside isQMRunning
    std::function<void()> afterEachPiece;        // runs after each progress call returned
    std::optional<qsizetype> resumeBeforePiece;  // the download waits to resume before it
    // Told to the download's needed callback before the first piece: an update of part of the
    // image (needed bytes, full size).
    std::optional<std::pair<qint64, qint64>> neededOfFullSize;
    std::function<void()> whileResuming;  // runs while it waits

    // The path every save-path call answers (inside a private temporary folder).
    QString savePath() const;

    // Every call, in order: "isQMRunning", "checkInternetConnection", "fetchDownloadUrl",
    // "getSavePath <url>", "download <url> -> <path>", "download returned",
    // "mountAndInstall <path>", "openInBrowser <url>", "setupCrashContext".
    QStringList calls;
    // Whether the image file existed when mountAndInstall was called, per call.
    QList<bool> imageOnDiskAtInstall;

    int count(const QString& callPrefix) const;

private:
    QCoro::Task<> checkInternetConnection();
    QCoro::Task<QString> fetchDownloadUrl();
    QCoro::Task<QString> getSavePath(QString url);
    QCoro::Task<> download(QString url, QString savePath, ProgressCallback onProgress,
                           ResumingCallback onResuming, NeededCallback onNeeded);
    QCoro::Task<> openInBrowser(QString url);
    void mountAndInstall(const QString& imagePath);
    bool isQMRunning();

    QTemporaryDir _folder;
};

}  // namespace qm::screen::testing
