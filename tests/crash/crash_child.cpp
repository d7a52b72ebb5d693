// A tiny program that dies (or survives) the ways the reporter must see, for the tests of
// unhandled errors that cannot happen inside the test process itself.
//
//   qm-crash-child terminate-with-exception <dsn>   an exception escapes a noexcept function
//   qm-crash-child terminate-bare <dsn>             std::terminate() with no exception
//   qm-crash-child event-handler <dsn>              an event handler throws under
//                                                   GuardedApplication; exits 0 if it went on
#include <QCoreApplication>
#include <QEvent>
#include <cstdio>
#include <cstring>
#include <exception>

#include "crash/crash_reporter.h"
#include "crash/guarded_application.h"
#include "utils/errors.h"

namespace {

const QEvent::Type throwEvent = static_cast<QEvent::Type>(QEvent::User + 1);
const QEvent::Type quitEvent = static_cast<QEvent::Type>(QEvent::User + 2);

class Handler : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == throwEvent) {
            throw qm::InstallerError(QStringLiteral("event handler failed"));
        }
        if (event->type() == quitEvent) {
            QCoreApplication::quit();  // reached only if the application went on
            return true;
        }
        return QObject::event(event);
    }
};

void startReporter(const char* dsn) {
    qm::crash::start([dsn](qm::crash::Options& options) { options.dsn = QString::fromUtf8(dsn); },
                     {});
    qm::crash::addBreadcrumb(QStringLiteral("child started"));
}

void fail() {
    throw qm::InstallerError(QStringLiteral("the last straw"));
}

// An exception may not leave a noexcept function: the runtime calls std::terminate.
void throwThroughNoexcept() noexcept {
    fail();
}

int runEventHandler(int argc, char** argv) {
    qm::crash::GuardedApplication app(argc, argv);
    startReporter(argv[2]);
    Handler handler;
    QCoreApplication::postEvent(&handler, new QEvent(throwEvent));
    QCoreApplication::postEvent(&handler, new QEvent(quitEvent));
    return app.exec();  // aboutToQuit flushes the captured event
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qm-crash-child MODE DSN\n");
        return 2;
    }
    const char* mode = argv[1];
    if (std::strcmp(mode, "event-handler") == 0) {
        return runEventHandler(argc, argv);
    }
    QCoreApplication app(argc, argv);
    startReporter(argv[2]);
    if (std::strcmp(mode, "terminate-with-exception") == 0) {
        throwThroughNoexcept();
    } else if (std::strcmp(mode, "terminate-bare") == 0) {
        std::terminate();
    }
    std::fprintf(stderr, "qm-crash-child: unknown mode %s\n", mode);
    return 2;
}
