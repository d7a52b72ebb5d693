// The demo's stand-in for the Quillmere application: a window that says Quillmere is installed.
// When QUILLMERE_DEMO_MARKER names a file, the program writes its process id and start time
// there, so the demo can tell that the installer really launched it. With
// QUILLMERE_DEMO_SECONDS set it closes itself after that many seconds.
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

void writeStartMarker() {
    const QString path = qEnvironmentVariable("QUILLMERE_DEMO_MARKER");
    if (path.isEmpty()) {
        return;
    }
    QFile marker(path);
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        marker.write(QByteArray::number(QCoreApplication::applicationPid()) + ' ' +
                     QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + ' ' +
                     QCoreApplication::applicationFilePath().toUtf8() + '\n');
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    writeStartMarker();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Quillmere"));
    window.setStyleSheet(QStringLiteral("background: #101418; color: white;"));
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel(QStringLiteral("Quillmere is installed."));
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold;"));
    auto* note = new QLabel(QStringLiteral("This is the demo build of the photo application."));
    for (QLabel* label : {title, note}) {
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    window.resize(420, 180);
    window.show();

    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("QUILLMERE_DEMO_SECONDS", &ok);
    if (ok && seconds > 0) {
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    }
    return app.exec();
}
