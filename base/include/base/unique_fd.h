// Owns one POSIX file descriptor and closes it when it goes out of scope. It calls nothing but
// close(2), which is async-signal-safe, so it may also own descriptors in a signal handler or in a
// forked child that may make system calls only.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qm {

class UniqueFd {
public:
    UniqueFd() = default;
    // Takes fd, which may be -1 (owns nothing).
    explicit UniqueFd(int fd) : _fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    // Closes the descriptor, if any; errno is kept, so that it still tells why a call before
    // failed.
    void reset() {
        if (_fd >= 0) {
            const int saved = errno;
            ::close(_fd);
            errno = saved;
        }
        _fd = -1;
    }
    // Gives the descriptor to the caller, which then closes it (or hands it on).
    int release() { return std::exchange(_fd, -1); }

private:
    int _fd = -1;
};

}  // namespace qm
