// Runs one whole install sequence with the native library found through the development lookup
// and prints what happened, so that a test can run it as an unprivileged user:
//   install_probe <applications folder> <installer folder> <image file or http:// URL> [size]
// A URL is first downloaded into the save path, as the installer downloads the image; a size is
// the image's signed size, which chooses the download folder by room.
// Output, one item a line: "download: <save path>" after a download, "result: ok" or
// "error: <text>", then "crumb: <message>" for every breadcrumb and "capture: <text>" for every
// event sent to the crash reporter, in order.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>
#include <optional>

#include "crash/crash_reporter.h"
#include "download/download.h"
#include "download/download_staging.h"
#include "install/mount_and_install.h"
#include "native/bridge/native_lib.h"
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

QCoro::Task<> initialise() {
    co_await native::NativeLib::instance().init();
    initialised = true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: install_probe <applications> <installer> <image> [size]\n");
        return 2;
    }
    const test::CrashTrail trail;
    QCoro::Task<> init = initialise();
    waitFor([] { return initialised; });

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
    const InstallConfig config{QString::fromLocal8Bit(argv[1]), QStringLiteral("/bin/true"),
                               QString::fromLocal8Bit(argv[2]), [] {}};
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
