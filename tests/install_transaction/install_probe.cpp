// Runs one whole install sequence with the native library found through the development lookup
// and prints what happened, so that a test can run it as an unprivileged user:
//   install_probe <applications folder> <installer folder> <image file or http:// URL> [size]
//   install_probe <applications folder> <installer folder> stream <image URL> <size> <SHA-256>
//                 <index URL> <index size> <index SHA-256>
// A URL is first downloaded into the save path, as the installer downloads the image; a size is
// the image's signed size, which chooses the download folder by room. "stream" runs the download
// step of a build that streams installs, with that signed image and index (digests in hex), then
// installs what it streamed, or the image it fell back to.
// Output, one item a line: "download: <save path>" after a download, "result: ok" or
// "error: <text>", then "crumb: <message>" for every breadcrumb and "capture: <text>" for every
// event sent to the crash reporter, in order.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>
#include <optional>

#include "codesign/codesign.h"
#include "crash/crash_reporter.h"
#include "download/download.h"
#include "download/download_staging.h"
#include "install/mount_and_install.h"
#include "native/bridge/native_lib.h"
#include "stream_install/stream_or_download.h"
#include "support/crash_trail.h"

#include <qcoro/qcorotask.h>

namespace {

using namespace qm;

void print(const char* kind, const QString& text) {
    std::printf("%s: %s\n", kind, QString(text).replace(u'\n', u' ').toUtf8().constData());
}

QString eventText(const QJsonObject& event) {
    const QJsonArray exceptions =
        event[QStringLiteral("exception")][QStringLiteral("values")].toArray();
    return exceptions.isEmpty()
               ? event[QStringLiteral("message")][QStringLiteral("formatted")].toString()
               : exceptions.first()[QStringLiteral("value")].toString();
}

bool cleanupEnded() {
    return test::breadcrumbMessages().contains(QStringLiteral("Temporary directory deleted"));
}

void waitFor(bool (*done)()) {
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool initialised = false;
bool downloadEnded = false;

// The image at url, downloaded into the save path; that path.
QCoro::Task<> download(QString url, std::optional<qint64> size, QString* savePath) {
    try {
        const QString path = co_await getSavePath(url, size);
        co_await downloadFile(url, path, [](qint64, qint64) {});
        *savePath = path;
    } catch (const std::exception& error) {
        print("error", QStringLiteral("download: ") + QString::fromUtf8(error.what()));
    }
    downloadEnded = true;
}

// The streamed download step for the signed image; what it assembled, if anything, in *streamed,
// else the image's save path in *savePath.
QCoro::Task<> streamImage(SignedImage image, InstallConfig config, QString* savePath,
                          std::optional<delta::AssembledUpdate>* streamed) {
    try {
        const QString path = co_await getSavePath(image.url, image.size);
        const delta::UpdateChoice choice{
            .deltaUpdates = false,
            .installedBundle = config.applicationsDir + QStringLiteral("/Quillmere.app"),
            .trustedKey =
                [config] {
                    return codesign::trustedSigner(config.installerDir, config.trustAnchor);
                },
            .options = {},
            .resume = {},
            .applicationsDir = config.applicationsDir,
        };
        const auto onAssembled = [streamed](const delta::AssembledUpdate& update) {
            *streamed = update;
        };
        const QString url = image.url;
        const std::optional<SignedImage> signedImage = image;
        const DownloadProgress onProgress = [](qint64, qint64) {};
        const DownloadResuming onResuming;
        const delta::UpdateNeeded onNeeded;
        const std::function<void(const delta::AssembledUpdate&)> assembledTo = onAssembled;
        co_await stream::streamOrDownload(url, path, onProgress, onResuming, onNeeded, signedImage,
                                          choice, true, assembledTo);
        *savePath = path;
    } catch (const std::exception& error) {
        print("error", QStringLiteral("download: ") + QString::fromUtf8(error.what()));
    }
    downloadEnded = true;
}

QCoro::Task<> initialise() {
    co_await native::NativeLib::instance().init();
    initialised = true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool streaming = argc == 10 && QByteArray(argv[3]) == "stream";
    if (argc != 4 && argc != 5 && !streaming) {
        std::fprintf(stderr, "usage: install_probe <applications> <installer> <image> [size]\n");
        return 2;
    }
    const test::CrashTrail trail;
    QCoro::Task<> init = initialise();
    waitFor([] { return initialised; });

    const InstallConfig config{QString::fromLocal8Bit(argv[1]), QStringLiteral("/bin/true"),
                               QString::fromLocal8Bit(argv[2]), [] {}};
    if (streaming) {
        SignedImage signedImage;
        signedImage.url = QString::fromLocal8Bit(argv[4]);
        signedImage.size = QByteArray(argv[5]).toLongLong();
        signedImage.sha256 = QByteArray::fromHex(argv[6]);
        signedImage.index =
            SignedIndexRef{QString::fromLocal8Bit(argv[7]), QByteArray(argv[8]).toLongLong(),
                           QByteArray::fromHex(argv[9])};
        QString savePath;
        std::optional<delta::AssembledUpdate> streamed;
        QCoro::Task<> streamingTask = streamImage(signedImage, config, &savePath, &streamed);
        waitFor([] { return downloadEnded; });
        if (savePath.isEmpty()) {
            return 0;
        }
        try {
            if (streamed) {
                MountAndInstall(config).runAssembled(streamed->folder, std::move(streamed->staged));
            } else {
                MountAndInstall(config).run(savePath);
            }
            print("result", QStringLiteral("ok"));
        } catch (const std::exception& error) {
            print("error", QString::fromUtf8(error.what()));
        }
        waitFor(cleanupEnded);
        for (const QString& message : trail.newBreadcrumbs()) {
            print("crumb", message);
        }
        std::fflush(stdout);
        crash::resetForTesting();
        return 0;
    }
    QString image = QString::fromLocal8Bit(argv[3]);
    if (image.startsWith(QStringLiteral("http://"))) {
        QString savePath;
        const std::optional<qint64> size =
            argc == 5 ? std::optional<qint64>(QByteArray(argv[4]).toLongLong()) : std::nullopt;
        QCoro::Task<> downloading = download(image, size, &savePath);
        waitFor([] { return downloadEnded; });
        if (savePath.isEmpty()) {
            return 0;
        }
        print("download", savePath);
        image = savePath;
    }
    try {
        MountAndInstall(config).run(image);
        print("result", QStringLiteral("ok"));
    } catch (const std::exception& error) {
        print("error", QString::fromUtf8(error.what()));
    }
    waitFor(cleanupEnded);
    for (const QString& message : trail.newBreadcrumbs()) {
        print("crumb", message);
    }
    for (const QJsonObject& event : trail.events()) {
        print("capture", eventText(event));
    }
    std::fflush(stdout);
    crash::resetForTesting();
    return 0;
}
