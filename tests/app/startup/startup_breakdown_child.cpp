// A child for the start-up breakdown test: the installer's own program (runner::runInstaller)
// whose content, a plain label, is attached only after the number of milliseconds given as the
// argument, so that the window's own first paint comes well before the content's. The program
// ends with status 0 from the first-frame callback, or with status 3 when that never comes.
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include "run_installer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const int contentDelayMs = QByteArray(argv[1]).toInt();
    return qm::runner::runInstaller(
        argc, argv, [] { QCoreApplication::exit(0); },
        [contentDelayMs](const qm::runner::AttachContent& attach) {
            QTimer::singleShot(10'000, [] { QCoreApplication::exit(3); });
            QTimer::singleShot(contentDelayMs,
                               [attach] { attach(new QLabel(QStringLiteral("content"))); });
        });
}
