#include "fake_installer_steps.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QFile>
#include <chrono>

#include "base/errors.h"

namespace qm::screen::testing {
namespace {

// Every fake step gives the event loop a turn first, as a real one would.
QCoro::Task<> yieldToEventLoop() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

}  // namespace

void FakeGate::open() {
    _open = true;
    Q_EMIT opened();
}

FakeInstallerSteps::FakeInstallerSteps() = default;

QString FakeInstallerSteps::savePath() const {
    return _folder.filePath(imageUrl.section(u'/', -1));
}

int FakeInstallerSteps::count(const QString& callPrefix) const {
    int found = 0;
    for (const QString& call : calls) {
        found += call.startsWith(callPrefix) ? 1 : 0;
    }
    return found;
}

InstallerSteps FakeInstallerSteps::steps() {
    return InstallerSteps{
        .isQMRunning = [this] { return isQMRunning(); },
        .checkInternetConnection = [this] { return checkInternetConnection(); },
        .fetchDownloadUrl = [this] { return fetchDownloadUrl(); },
        .getSavePath = [this](QString url) { return getSavePath(std::move(url)); },
        .download =
            [this](QString url, QString path, ProgressCallback onProgress,
                   ResumingCallback onResuming, NeededCallback onNeeded) {
                return download(std::move(url), std::move(path), std::move(onProgress),
                                std::move(onResuming), std::move(onNeeded));
            },
        .mountAndInstall = [this](QString path) { mountAndInstall(path); },
        .openInBrowser = [this](QString url) { return openInBrowser(std::move(url)); },
        .setupCrashContext = [this] { calls << QStringLiteral("setupCrashContext"); },
    };
}

bool FakeInstallerSteps::isQMRunning() {
    calls << QStringLiteral("isQMRunning");
    if (whenCheckingRunning) {
        whenCheckingRunning();
    }
    return qmRunning;
}

QCoro::Task<> FakeInstallerSteps::checkInternetConnection() {
    calls << QStringLiteral("checkInternetConnection");
    co_await yieldToEventLoop();
    if (connectivityGate && !connectivityGate->isOpen()) {
        co_await qCoro(connectivityGate, &FakeGate::opened);
    }
    if (connectivityFailure) {
        throw InstallerError(*connectivityFailure);
    }
}

QCoro::Task<QString> FakeInstallerSteps::fetchDownloadUrl() {
    calls << QStringLiteral("fetchDownloadUrl");
    co_await yieldToEventLoop();
    if (lookupFailure) {
        throw InstallerError(*lookupFailure);
    }
    // A copy: QCoro 0.8 moves from an lvalue given to co_return, which would empty the member.
    co_return QString(imageUrl);
}

QCoro::Task<QString> FakeInstallerSteps::getSavePath(QString url) {
    calls << QStringLiteral("getSavePath ") + url;
    co_await yieldToEventLoop();
    if (savePathFailure) {
        throw InstallerError(*savePathFailure);
    }
    co_return savePath();
}

QCoro::Task<> FakeInstallerSteps::download(QString url, QString path, ProgressCallback onProgress,
                                           ResumingCallback onResuming, NeededCallback onNeeded) {
    calls << QStringLiteral("download %1 -> %2").arg(url, path);
    if (neededOfFullSize) {
        onNeeded(neededOfFullSize->first, neededOfFullSize->second);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Error(QStringLiteral("Could not create %1: %2").arg(path, file.errorString()));
    }
    qint64 written = 0;
    for (qsizetype index = 0; index < pieces.size(); ++index) {
        const FakePiece& piece = pieces[index];
        co_await yieldToEventLoop();
        if (resumeBeforePiece == index) {
            onResuming(true);
            if (whileResuming) {
                whileResuming();
            }
            onResuming(false);
        }
        file.write(QByteArray(piece.received - written, 'q'));
        file.flush();
        written = piece.received;
        try {
            onProgress(piece.received, piece.total);
        } catch (const std::exception& error) {
            // As the real download does: the partial file goes, the error is wrapped.
            file.close();
            file.remove();
            throw HttpClientError(QStringLiteral("Error: ") + QString::fromUtf8(error.what()));
        }
        if (afterEachPiece) {
            afterEachPiece();
        }
    }
    file.close();
    if (downloadFailure) {
        file.remove();
        throw HttpClientError(*downloadFailure);
    }
    calls << QStringLiteral("download returned");
}

void FakeInstallerSteps::mountAndInstall(const QString& imagePath) {
    calls << QStringLiteral("mountAndInstall ") + imagePath;
    imageOnDiskAtInstall << QFile::exists(imagePath);
    if (whenInstalling) {
        whenInstalling();
    }
    if (installFailure) {
        throw Error(*installFailure);
    }
}

QCoro::Task<> FakeInstallerSteps::openInBrowser(QString url) {
    calls << QStringLiteral("openInBrowser ") + url;
    co_await yieldToEventLoop();
}

}  // namespace qm::screen::testing
