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

const void* createAuthorization(Grant grant) {
    auto object = std::make_unique<CountedAuthorization>(CountedAuthorization{{grant}, 1});
    const void* handle = object.get();
    std::lock_guard lock(authorizationsMutex);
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
    std::lock_guard lock(authorizationsMutex);
    const auto found = liveAuthorizations.find(handle);
    if (found != liveAuthorizations.end() && --found->second->references <= 0) {
        liveAuthorizations.erase(found);
    }
}

ReceivedAuthorization::ReceivedAuthorization(const void* handle) : handle_(handle), live_(false) {
    std::lock_guard lock(authorizationsMutex);
    const auto found = liveAuthorizations.find(handle);
    if (found != liveAuthorizations.end()) {
        live_ = true;
        grant_ = found->second->authorization.grant;
    }
}

ReceivedAuthorization::~ReceivedAuthorization() {
    if (live_) {
        releaseAuthorization(handle_);
    }
}

Grant ReceivedAuthorization::grant() const {
    if (!live_) {
        throw NativeFailure(
            "The authorization handle is not valid: it was never granted or has been released");
    }
    return grant_;
}

}  // namespace qm::native
