// A QApplication whose event delivery catches what an event handler throws: the error is
// captured as unhandled (handled = false) and the application goes on with the next event.
// Without it an exception leaving a handler would unwind through Qt and end the process.
#pragma once

#include <QApplication>

namespace qm::crash {

class GuardedApplication : public QApplication {
    Q_OBJECT
public:
    GuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace qm::crash
