// Administrator authorizations: reference-counted objects whose addresses the host holds as
// opaque handles. Every live object is in a registry, so a handle that was never granted or
// has been freed is refused rather than dereferenced.
#pragma once

#include <cstdint>

namespace qm::native {

// How the authorization was obtained, and so how privileged work is done with it.
enum class Grant {
    RunningAsRoot,  // the library runs as root and does the work itself
    Polkit,         // the user was asked through pkexec; each command runs through it again
};

struct Authorization {
    Grant grant;
};

// A new authorization holding one reference; its address is the handle.
const void* createAuthorization(Grant grant);
int64_t authorizationNativeSize();

// Adding or dropping a reference to an unknown handle does nothing; dropping the last one
// frees the object.
void retainAuthorization(const void* handle);
void releaseAuthorization(const void* handle);

// The reference an operation receives with a handle: dropped when the operation ends,
// whatever happens, including when the handle is unknown.
class ReceivedAuthorization {
public:
    explicit ReceivedAuthorization(const void* handle);
    ~ReceivedAuthorization();
    ReceivedAuthorization(const ReceivedAuthorization&) = delete;
    ReceivedAuthorization& operator=(const ReceivedAuthorization&) = delete;

    // The grant, or a NativeFailure when the handle is not a live authorization.
    Grant grant() const;

private:
    const void* handle_;
    bool live_;
    Grant grant_{};
};

}  // namespace qm::native
