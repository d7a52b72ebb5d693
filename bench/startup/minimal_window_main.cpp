// The reference: a minimal Qt Widgets program that shows a window of the installer's size and
// ends right after its first frame.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "first_frame_exit.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(600, 480);
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("Hello"));
    layout->addWidget(label);
    qm::bench::FirstFrameExit probe([label](QWidget* painted) { return painted == label; });
    window.show();
    return application.exec();
}
