// A tiny program that dies (or survives) the ways the reporter must see, for the tests of
// unhandled errors that cannot happen inside the test process itself.
//
// Every mode takes the reporter's cache folder as an optional last argument.
//   qm-crash-child terminate-with-exception <dsn>   an exception escapes a noexcept function
//   qm-crash-child terminate-bare <dsn>             std::terminate() with no exception
//   qm-crash-child event-handler <dsn>              an event handler throws under
//                                                   GuardedApplication; exits 0 if it went on
//   qm-crash-child segfault <dsn> <cache>           writes through a bad pointer
//   qm-crash-child abort <dsn> <cache>              calls abort()
//   qm-crash-child segfault-in-qt <dsn> <cache>     Qt reads through a bad pointer handed to it
//   qm-crash-child segfault-in-poll <dsn> <cache>   another thread sends SIGSEGV to the main
//                                                   thread while it blocks in poll(2)
//   qm-crash-child segfault-in-event-loop <dsn> <cache>  the same while the main thread blocks
//                                                   in the Qt event loop
//   qm-crash-child segfault-two-threads <dsn> <cache>  two threads fault at the same moment
//   qm-crash-child segfault-in-loader <dsn> <cache>  faults while one thread is inside dlopen (a
//                                                   constructor that never returns) and another
//                                                   inside dl_iterate_phdr: both hold a lock of
//                                                   the dynamic loader
//   qm-crash-child segfault-after-swap <dsn> <cache> <elsewhere>  once the reporter has opened
//                                                   the cache, its parent folder is moved aside
//                                                   and replaced by a symlink to elsewhere; then
//                                                   it faults
//   qm-crash-child capture-and-quit <dsn> <cache>   captures a message and quits at once
// The crashing modes set a user, a tag and breadcrumbs "child started", "first", "second".
#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

#include "base/errors.h"
#include "crash/crash_reporter.h"
#include "crash/guarded_application.h"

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

void startReporter(const char* dsn, const char* cache = nullptr) {
    qm::crash::start(
        [dsn, cache](qm::crash::Options& options) {
            options.dsn = QString::fromUtf8(dsn);
            if (cache != nullptr) {
                options.cacheDirectory = QString::fromUtf8(cache);
            }
        },
        {});
    qm::crash::addBreadcrumb(QStringLiteral("child started"));
}

// An address the compiler cannot see is bad, so the write really happens.
volatile std::uintptr_t badAddress = 8;

void writeThroughBadPointer() {
    *reinterpret_cast<volatile int*>(badAddress) = 1;
}

std::atomic<bool> go{false};

void faultWhenTold() {
    while (!go.load()) {
    }
    writeThroughBadPointer();
}

// Waits for one byte on the pipe's read end: the other side has got where it said.
void awaitSignal(int readEnd) {
    char byte = 0;
    while (::read(readEnd, &byte, 1) < 0) {
    }
}

int phdrHeld[2];

int holdLoaderList(dl_phdr_info*, size_t, void*) {
    const char byte = 1;
    (void)!::write(phdrHeld[1], &byte, 1);
    for (;;) {
        ::pause();
    }
}

// One thread inside dlopen of a library whose constructor never returns (so the loader's lock
// stays held), another inside dl_iterate_phdr (holding the lock of the list of loaded objects).
void holdTheLoaderLocks() {
    int constructorRunning[2];
    if (::pipe(constructorRunning) != 0 || ::pipe(phdrHeld) != 0) {
        std::exit(4);
    }
    ::setenv("QM_CONSTRUCTOR_RUNNING_FD", std::to_string(constructorRunning[1]).c_str(), 1);
    std::thread([] { ::dlopen(QM_BLOCKING_CONSTRUCTOR_LIBRARY, RTLD_NOW); }).detach();
    awaitSignal(constructorRunning[0]);
    std::thread([] { ::dl_iterate_phdr(&holdLoaderList, nullptr); }).detach();
    awaitSignal(phdrHeld[0]);
}

// Whether the thread tid is blocked in poll(2) or ppoll(2): the first field of
// /proc/self/task/<tid>/syscall is the number of the system call it waits in.
bool blockedInPoll(pid_t tid) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    syscall >> number;
    return number == SYS_poll || number == SYS_ppoll;
}

// Sends SIGSEGV to the calling thread from another one as soon as the calling thread blocks in
// poll: the signal then interrupts libc, not our code.
void faultOnceBlockedInPoll() {
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    const pthread_t target = ::pthread_self();
    std::thread([tid, target] {
        while (!blockedInPoll(tid)) {
            std::this_thread::yield();
        }
        ::pthread_kill(target, SIGSEGV);
    }).detach();
}

// The cache's parent moved aside and a symlink to elsewhere in its place.
void swapCacheParent(const char* cache, const char* elsewhere) {
    const std::string parent = std::string(cache).substr(0, std::string(cache).rfind('/'));
    if (::rename(parent.c_str(), (parent + ".moved").c_str()) != 0 ||
        ::symlink(elsewhere, parent.c_str()) != 0) {
        std::exit(4);
    }
}

void setTheScene() {
    // No core files from the crashes the tests cause.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    qm::crash::configureScope([](qm::crash::Scope& scope) {
        scope.setUser({QStringLiteral("child-host"), QStringLiteral("child-user")});
        scope.setTag(QStringLiteral("Framework"), QStringLiteral("child"));
    });
    qm::crash::addBreadcrumb(QStringLiteral("first"));
    qm::crash::addBreadcrumb(QStringLiteral("second"));
}

int crash(const char* mode) {
    setTheScene();
    if (std::strcmp(mode, "segfault") == 0 || std::strcmp(mode, "segfault-after-swap") == 0) {
        writeThroughBadPointer();
    } else if (std::strcmp(mode, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(mode, "segfault-in-loader") == 0) {
        holdTheLoaderLocks();
        writeThroughBadPointer();
    } else if (std::strcmp(mode, "segfault-in-qt") == 0) {
        // Qt's UTF-8 decoder, not our code, reads the bad address.
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(badAddress), 64);
        return static_cast<int>(text.size());
    } else if (std::strcmp(mode, "segfault-in-poll") == 0) {
        int never[2];
        if (::pipe(never) != 0) {
            return 4;
        }
        faultOnceBlockedInPoll();
        pollfd waiting{never[0], POLLIN, 0};
        ::poll(&waiting, 1, -1);
    } else if (std::strcmp(mode, "segfault-in-event-loop") == 0) {
        faultOnceBlockedInPoll();
        return QCoreApplication::exec();
    } else if (std::strcmp(mode, "segfault-two-threads") == 0) {
        std::thread one(&faultWhenTold);
        std::thread two(&faultWhenTold);
        go.store(true);
        one.join();
        two.join();
    }
    return 3;  // still alive: a failure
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
    startReporter(argv[2], argc == 4 ? argv[3] : nullptr);
    Handler handler;
    QCoreApplication::postEvent(&handler, new QEvent(throwEvent));
    QCoreApplication::postEvent(&handler, new QEvent(quitEvent));
    return app.exec();  // aboutToQuit flushes the captured event
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    const bool swapping = std::strcmp(mode, "segfault-after-swap") == 0;
    if (swapping ? argc != 5 : argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: qm-crash-child MODE DSN [CACHE [ELSEWHERE]]\n");
        return 2;
    }
    if (std::strcmp(mode, "event-handler") == 0) {
        return runEventHandler(argc, argv);
    }
    QCoreApplication app(argc, argv);
    startReporter(argv[2], argc >= 4 ? argv[3] : nullptr);
    if (swapping) {
        swapCacheParent(argv[3], argv[4]);
    }
    if (std::strncmp(mode, "segfault", 8) == 0 || std::strcmp(mode, "abort") == 0) {
        return crash(mode);
    }
    if (std::strcmp(mode, "capture-and-quit") == 0) {
        qm::crash::captureMessage(QStringLiteral("left at exit"));
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();  // aboutToQuit: the exit flush, then what is left is stored
    }
    if (std::strcmp(mode, "terminate-with-exception") == 0) {
        throwThroughNoexcept();
    } else if (std::strcmp(mode, "terminate-bare") == 0) {
        std::terminate();
    }
    std::fprintf(stderr, "qm-crash-child: unknown mode %s\n", mode);
    return 2;
}
