/*
 * Runs a single command through pkexec and blocks until it ends, turning each way it can go wrong
 * into an exception that begins with the caller's context. A normal return means the command
 * exited with status 0.
 */
#include "pkexec_command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "native_failure.h"
#include "platform_paths.h"

extern char** environ;

namespace qm::native {

// command must not be empty, because the failure texts name its first element.
void runWithPkexec(const std::vector<std::string>& command, const std::string& context) {
    const std::string pkexec = pkexecPath();
    // The pointers refer to the strings in pkexec and command, which outlive the spawn call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(pkexec.c_str()));
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t child = 0;
    const int spawnError =
        ::posix_spawn(&child, pkexec.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawnError != 0) {
        throw NativeFailure(context + ": " + pkexec +
                            " could not be started: " + errnoText(spawnError) +
                            (spawnError == ENOENT ? " (polkit's pkexec is not installed)" : ""));
    }
    int status = 0;
    // An interrupting signal only restarts the wait; the child is still running then.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw NativeFailure(context + ": waiting for " + pkexec +
                                " failed: " + errnoText(errno));
        }
    }
    if (WIFSIGNALED(status)) {
        throw NativeFailure(context + ": " + pkexec + " " + command.front() +
                            " was ended by signal " + std::to_string(WTERMSIG(status)));
    }
    // An exit code is meaningful only for a normal exit, hence the signal test before it.
    const int exitCode = WEXITSTATUS(status);
    // These are pkexec's own codes for a dismissed or refused authorization, so they are told
    // apart from the command's other non-zero results.
    if (exitCode == 126 || exitCode == 127) {
        throw AuthorizationCanceled(context + ": " + authorizationCanceledText);
    }
    if (exitCode != 0) {
        throw NativeFailure(context + ": " + pkexec + " " + command.front() +
                            " exited with status " + std::to_string(exitCode));
    }
}

}  // namespace qm::native
