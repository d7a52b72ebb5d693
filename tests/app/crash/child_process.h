// Runs qm-crash-child to its end and tells how it ended, signal included.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <vector>

namespace qm::crash::testing {

struct ChildEnd {
    bool finishedInTime = false;
    int exitCode = -1;   // when it exited
    int termSignal = 0;  // when a signal ended it
};

// Waits up to 20 s while this thread's event loop keeps serving (the sink runs on it).
inline ChildEnd runCrashChild(const QStringList& arguments) {
    std::vector<QByteArray> storage{QByteArray(QM_CRASH_CHILD)};
    for (const QString& argument : arguments) {
        storage.push_back(argument.toUtf8());
    }
    std::vector<char*> argv;
    for (QByteArray& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ChildEnd end;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return end;
    }
    int status = 0;
    for (int waited = 0; waited < 2000; ++waited) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            end.finishedInTime = true;
            break;
        }
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!end.finishedInTime) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return end;
    }
    if (WIFEXITED(status)) {
        end.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.termSignal = WTERMSIG(status);
    }
    return end;
}

}  // namespace qm::crash::testing
