// qm-install-helper: the installer's administrator helper. The native library starts it with
// administrator rights (through pkexec, one prompt) and talks to it over its standard input and
// output (helper_channel.h). It does only what bundle_install.h allows, verifying against the
// one signer it trusts. It ends when the channel closes, which is also what happens when the
// installer dies; the bundle its last installation replaced is deleted before it ends.
//
// Whom it trusts is decided once, before it says it is ready, and never read again: a process of
// the user who started the installer can re-sign the installer's folder at any moment, and must
// not be able to make root install a bundle of its own that way.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/own_executable.h"
#include "bundle_install.h"
#include "caller_link.h"
#include "codesign/codesign.h"
#include "helper_channel.h"
#include "native_failure.h"
#include "platform_paths.h"

using namespace qm::native;
namespace codesign = qm::codesign;

namespace {

// The user pkexec ran this helper for; nothing when started by root itself.
std::optional<uid_t> callingUser() {
    const char* text = std::getenv("PKEXEC_UID");
    if (::getuid() != 0 || text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long user = std::strtoul(text, &end, 10);
    if (*end != '\0' || user == 0) {
        return std::nullopt;
    }
    return static_cast<uid_t>(user);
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

// The signer every installed bundle must be signed by, or why there is none.
TrustedKey trustedKey() {
    try {
        // The folder of this executable is the installer's own bundle. A release build has the
        // signer compiled in: that bundle must be signed by exactly that key, and no key is taken
        // from the folder. Only development and test builds, which have none, trust whichever key
        // signed the folder, as read here once.
        return codesign::trustedSigner(QString::fromStdString(qm::ownExecutableFolder()),
                                       codesign::compiledInSigner(trustedSignerPem()));
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

// The channel ended in the middle of a request, or a text went on past its limit (the rest is
// never read): the helper ends with status, after the clean-up of a closed channel.
struct ChannelEnded {
    int status;
};

[[noreturn]] void refuseLongText() {
    writeTexts(STDOUT_FILENO, {replyFail, "a request text is longer than " +
                                              std::to_string(maxTextLength) + " bytes"});
    throw ChannelEnded{1};
}

// The next text, or nothing when the channel was closed.
std::optional<std::string> nextTextOrClosed() {
    const ReadOutcome outcome = readText(STDIN_FILENO);
    if (std::holds_alternative<TextTooLong>(outcome)) {
        refuseLongText();
    }
    if (const std::string* text = textOf(outcome)) {
        return *text;
    }
    return std::nullopt;
}

// The next text of a request; a closed channel ends the helper with closedStatus.
std::string nextText(int closedStatus) {
    std::optional<std::string> text = nextTextOrClosed();
    if (!text) {
        throw ChannelEnded{closedStatus};
    }
    return std::move(*text);
}

// Removes what this helper and interrupted runs left, then gives status back.
int endHelper(BundleInstaller& installer, int status) {
    try {
        installer.removeLeftovers();
    } catch (const std::exception&) {
        // The next run removes what is left.
    }
    return status;
}

// Answers requests until the channel closes; the helper's exit status.
int serve(BundleInstaller& installer) {
    for (;;) {
        const std::optional<std::string> next = nextTextOrClosed();
        if (!next) {
            return endHelper(installer, 0);
        }
        const std::string& request = *next;
        bool answered = false;
        if (request == requestClean) {
            answered = answer([&] { installer.removeLeftovers(); });
        } else if (request == requestInstall) {
            const std::string source = nextText(1);
            const std::string destination = nextText(1);
            answered = answer([&] { installer.install(source, destination); });
        } else {
            writeTexts(STDOUT_FILENO,
                       {replyFail, fittedText("unknown request \"" + request + "\"")});
            return 1;
        }
        if (!answered) {
            return endHelper(installer, 0);  // the channel is gone
        }
    }
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    ::umask(022);
    // Nothing of the caller's but the channel stays open.
    closeDescriptorsFrom(STDERR_FILENO + 1);
    // Root's own supplementary groups would let the user's reads reach files of those groups.
    ::setgroups(0, nullptr);
    BundleInstaller installer(trustedKey(), callingUser(),
                              [] { return peerHasClosed(STDIN_FILENO); });
    if (!writeTexts(STDOUT_FILENO, {helperReady})) {
        return 1;
    }
    try {
        return serve(installer);
    } catch (const ChannelEnded& ended) {
        return endHelper(installer, ended.status);
    }
}
