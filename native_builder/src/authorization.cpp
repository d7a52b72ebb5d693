/*
 * Maps each handle, the address of a counted object, to the object that owns the helper. Creation
 * enters it with one reference, retain and release change the count under one mutex, and the
 * release that reaches zero takes the object out and destroys it. A ReceivedAuthorization looks
 * its handle up once and gives one reference back when its scope ends.
 */
#include "authorization.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "native_failure.h"

namespace qm::native {

namespace {

struct CountedAuthorization {
    Authorization authorization;
    int64_t references;
};

std::mutex authorizationsMutex;
std::unordered_map<const void*, std::unique_ptr<CountedAuthorization>> liveAuthorizations;

}  // namespace

const void* createAuthorization(std::unique_ptr<HelperProcess> helper) {
    auto object =
        std::make_unique<CountedAuthorization>(CountedAuthorization{{std::move(helper)}, 1});
    const void* handle = object.get();
    std::lock_guard lock(authorizationsMutex);
    // Moving the unique_ptr does not move the object, so the handle read beforehand stays correct
    // as key and address.
    liveAuthorizations.emplace(handle, std::move(object));
    return handle;
}

int64_t authorizationNativeSize() {
    return sizeof(CountedAuthorization);
}

void retainAuthorization(const void* handle) {
    std::lock_guard lock(authorizationsMutex);
    const auto found = liveAuthorizations.find(handle);
    if (found != liveAuthorizations.end()) {
        ++found->second->references;
    }
}

void releaseAuthorization(const void* handle) {
    std::unique_ptr<CountedAuthorization> freed;
    {
        std::lock_guard lock(authorizationsMutex);
        const auto found = liveAuthorizations.find(handle);
        if (found != liveAuthorizations.end() && --found->second->references <= 0) {
            freed = std::move(found->second);
            liveAuthorizations.erase(found);
        }
    }
    // Ending the helper waits for it: outside the lock, so other handles stay usable.
    freed.reset();
}

ReceivedAuthorization::ReceivedAuthorization(const void* handle) : _handle(handle) {
    std::lock_guard lock(authorizationsMutex);
    const auto found = liveAuthorizations.find(handle);
    if (found != liveAuthorizations.end()) {
        // Adds no reference: the one passed in with the handle keeps this pointer valid until the
        // destructor drops it.
        _helper = found->second->authorization.helper.get();
    }
}

ReceivedAuthorization::~ReceivedAuthorization() {
    // A handle unknown at construction is not released, since its address could by then belong to
    // a newer authorization.
    if (_helper != nullptr) {
        releaseAuthorization(_handle);
    }
}

HelperProcess& ReceivedAuthorization::helper() const {
    if (_helper == nullptr) {
        throw NativeFailure(
            "The authorization handle is not valid: it was never granted or has been released");
    }
    return *_helper;
}

}  // namespace qm::native
