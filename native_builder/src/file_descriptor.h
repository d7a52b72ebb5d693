// Owns one file descriptor and closes it.
#pragma once

#include <unistd.h>

namespace qm::native {

// A negative value means no descriptor, so the result of a failed open can be wrapped at once and
// tested through get().
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    // Clearing the source leaves a single owner to close the descriptor.
    FileDescriptor(FileDescriptor&& other) noexcept : _fd(other._fd) { other._fd = -1; }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    int get() const { return _fd; }

private:
    int _fd;
};

}  // namespace qm::native
