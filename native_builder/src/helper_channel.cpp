#include "helper_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qm::native {

bool writeTexts(int fd, const std::vector<std::string>& texts) {
    std::string bytes;
    for (const std::string& text : texts) {
        // Checked before anything is sent, so a refused list leaves no partial message on the
        // stream.
        if (text.size() > maxTextLength) {
            return false;
        }
        bytes += text;
        bytes += '\0';
    }
    // A stream socket may take only part of the buffer, so the rest is sent from where the last
    // call stopped.
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

ReadOutcome readText(int fd) {
    std::string text;
    // One byte at a time: what follows the NUL belongs to the next text.
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return ChannelClosed{};
        }
        if (c == '\0') {
            return text;
        }
        // Tested after the NUL check, so a text of exactly maxTextLength bytes still passes.
        if (text.size() == maxTextLength) {
            return TextTooLong{};
        }
        text += c;
    }
}

std::string fittedText(std::string text) {
    if (text.size() > maxTextLength) {
        const std::string mark = "...";
        text.resize(maxTextLength - mark.size());
        text += mark;
    }
    return text;
}

}  // namespace qm::native
