// A child for the termination test: a window like the installer's, watching for termination
// requests as the installer does, downloading argv[1] into argv[2]. Prints "receiving" once the
// first piece is on disk.
#include <QApplication>
#include <QWidget>
#include <cstdio>

#include "crash/unhandled.h"
#include "termination_requests.h"
#include "utils/download.h"

namespace {

QCoro::Task<> download(QString url, QString savePath) {
    bool told = false;
    const qm::DownloadProgress onProgress = [&told](qint64, qint64) {
        if (!told) {
            told = true;
            std::printf("receiving\n");
            std::fflush(stdout);
        }
    };
    try {
        co_await qm::downloadFile(url, savePath, onProgress);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        return 2;
    }
    QWidget window;
    window.setAttribute(Qt::WA_QuitOnClose);
    qm::runner::TerminationRequests requests;
    QObject::connect(&requests, &qm::runner::TerminationRequests::received, &window,
                     &QWidget::close);
    window.show();
    qm::crash::runDetached(
        download(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])));
    return application.exec();
}
