#include "helper_process.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "helper_channel.h"
#include "native_failure.h"
#include "pkexec_command.h"
#include "platform_paths.h"
#include "protected_helper.h"

extern char** environ;

namespace qm::native {

namespace {

const std::string obtainContext = "Could not obtain administrator rights";

// Returns the raw wait status, or -1 when waitpid fails for a reason other than an interrupting
// signal; callers must check for -1 before using the W* macros.
int waitForEnd(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

// Why the helper ended before it said it was ready.
[[noreturn]] void failEndedEarly(pid_t pid, const std::string& program) {
    // Blocks until the process ends, which also reaps it, so no zombie is left behind when start
    // fails.
    const int status = waitForEnd(pid);
    // pkexec exits with 126 when the prompt is dismissed and 127 when authorization is not
    // obtained, so both count as a cancellation and not as a breakdown.
    if (status >= 0 && WIFEXITED(status) &&
        (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
        throw AuthorizationCanceled(authorizationCanceledText);
    }
    const std::string how = status >= 0 && WIFSIGNALED(status)
                                ? "was ended by signal " + std::to_string(WTERMSIG(status))
                            : status >= 0
                                ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                : "could not be waited for";
    throw NativeFailure(obtainContext + ": " + program + " " + helperPath() + " " + how +
                        " before the installation helper was ready");
}

}  // namespace

std::unique_ptr<HelperProcess> HelperProcess::start() {
    const bool root = ::geteuid() == 0;
    const std::string helper = helperPath();
    const std::string program = root ? helper : pkexecPath();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    if (!root) {
        argv.push_back(const_cast<char*>(helper.c_str()));
    }
    argv.push_back(nullptr);

    // pkexec answers a missing program as it answers a refusal: say what is really wrong.
    if (::access(helper.c_str(), X_OK) != 0) {
        throw NativeFailure(obtainContext + ": the installation helper " + helper +
                            " cannot be run: " + errnoText(errno));
    }
    if (!root) {
        try {
            requireProtectedHelper(helper);
        } catch (const NativeFailure& refusal) {
            throw NativeFailure(obtainContext + ": " + refusal.what());
        }
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw NativeFailure(obtainContext + ": no channel to the helper: " + errnoText(errno));
    }
    UniqueFd channel(ends[0]);
    UniqueFd helperEnd(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, helperEnd.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, helperEnd.get(), STDOUT_FILENO);
    pid_t pid = 0;
    const int spawnError =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the helper keeps its end: the channel closes when the helper ends.
    helperEnd.reset();
    if (spawnError != 0) {
        throw NativeFailure(
            obtainContext + ": " + program + " could not be started: " + errnoText(spawnError) +
            (spawnError == ENOENT && !root ? " (polkit's pkexec is not installed)" : ""));
    }
    const ReadOutcome hello = readText(channel.get());
    if (textOf(hello) == nullptr || *textOf(hello) != helperReady) {
        channel.reset();
        failEndedEarly(pid, program);
    }
    return std::unique_ptr<HelperProcess>(new HelperProcess(pid, std::move(channel)));
}

HelperProcess::~HelperProcess() {
    ::shutdown(_channel.get(), SHUT_RDWR);
    _channel.reset();
    waitForEnd(_pid);
}

void HelperProcess::request(const std::vector<std::string>& texts, const std::string& context) {
    std::lock_guard lock(_mutex);
    for (const std::string& text : texts) {
        if (text.size() > maxTextLength) {
            throw NativeFailure(context + ": the path " + text.substr(0, 64) + "... is " +
                                std::to_string(text.size()) + " bytes long; at most " +
                                std::to_string(maxTextLength) + " reach the installation helper");
        }
    }
    if (!writeTexts(_channel.get(), texts)) {
        throw NativeFailure(context + ": the installation helper is gone");
    }
    const ReadOutcome outcome = readText(_channel.get());
    const std::string* word = textOf(outcome);
    if (word != nullptr && *word == replyOk) {
        return;
    }
    const ReadOutcome reason =
        word != nullptr && *word == replyFail ? readText(_channel.get()) : ChannelClosed{};
    throw NativeFailure(context + ": " +
                        (textOf(reason) != nullptr
                             ? *textOf(reason)
                             : std::string("the installation helper ended without an answer")));
}

}  // namespace qm::native
