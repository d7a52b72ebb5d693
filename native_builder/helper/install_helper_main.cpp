// qm-install-helper: the installer's administrator helper. The native library starts it with
// administrator rights (through pkexec, one prompt) and talks to it over its standard input and
// output (helper_channel.h). It does only what bundle_install.h allows, verifying against the
// key that signed the installer bundle it lies in, and ends when the channel closes, which is
// also what happens when the installer dies.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <string>

#include "bundle_install.h"
#include "helper_channel.h"

using namespace qm::native;

namespace {

// The folder of this executable: the installer's own bundle.
std::string ownBundle() {
    char executable[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) {
        return "";
    }
    const std::string path(executable, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/'));
}

template <typename Work>
bool answer(Work work) {
    try {
        work();
        return writeTexts(STDOUT_FILENO, {replyOk});
    } catch (const std::exception& error) {
        return writeTexts(STDOUT_FILENO, {replyFail, fittedText(error.what())});
    }
}

// Ends the helper after a text that went on past the channel's limit; the rest is never read.
[[noreturn]] void refuseLongText() {
    writeTexts(STDOUT_FILENO, {replyFail, "a request text is longer than " +
                                              std::to_string(maxTextLength) + " bytes"});
    std::exit(1);
}

// The next text of a request; a closed channel ends the helper with closedStatus.
std::string nextText(int closedStatus) {
    const ReadOutcome outcome = readText(STDIN_FILENO);
    if (std::holds_alternative<TextTooLong>(outcome)) {
        refuseLongText();
    }
    if (const std::string* text = textOf(outcome)) {
        return *text;
    }
    std::exit(closedStatus);
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    ::umask(022);
    // Nothing of the caller's but the channel stays open.
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    const std::string trustedBundle = ownBundle();
    if (!writeTexts(STDOUT_FILENO, {helperReady})) {
        return 1;
    }
    for (;;) {
        const std::string request = nextText(0);
        bool answered = false;
        if (request == requestClean) {
            answered = answer([] { removeStagingLeftovers(); });
        } else if (request == requestInstall) {
            const std::string source = nextText(1);
            const std::string destination = nextText(1);
            answered = answer([&] { installBundle(source, destination, trustedBundle); });
        } else {
            writeTexts(STDOUT_FILENO,
                       {replyFail, fittedText("unknown request \"" + request + "\"")});
            return 1;
        }
        if (!answered) {
            return 0;
        }
    }
}
