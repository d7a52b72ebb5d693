// Administrator authorizations: reference-counted objects whose addresses the host holds as
// opaque handles. Each owns the installation helper it started; dropping the last reference
// ends the helper. Every live object is in a registry, so a handle that was never granted or
// has been freed is refused rather than dereferenced.
#pragma once

#include <cstdint>
#include <memory>

#include "helper_process.h"

namespace qm::native {

struct Authorization {
    std::unique_ptr<HelperProcess> helper;
};

// A new authorization holding one reference; its address is the handle.
const void* createAuthorization(std::unique_ptr<HelperProcess> helper);
int64_t authorizationNativeSize();

// Adding or dropping a reference to an unknown handle does nothing; dropping the last one
// frees the object and ends its helper.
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

    // The authorization's helper, or a NativeFailure when the handle is not a live
    // authorization.
    HelperProcess& helper() const;

private:
    const void* _handle;
    HelperProcess* _helper = nullptr;
};

}  // namespace qm::native
