/*
 * Gives a counted native reference back once, by dispose() or at destruction, and refuses later
 * use of the address.
 */
#include "native/bridge/reference_record.h"

#include "native/api/native_errors.h"

namespace qm::native {

void ReferenceKind::release(const void* address) {
    if (_releaseHook == nullptr) {
        _releaseHook = reinterpret_cast<ReleaseHook>(_decrementAddress);
    }
    _releaseHook(address);
}

ReferenceRecord::~ReferenceRecord() {
    dispose();
}

const void* ReferenceRecord::address() const {
    if (_address == nullptr) {
        throw DisposedHandleError(_kind->typeName());
    }
    return _address;
}

const void* ReferenceRecord::shareForCall() const {
    // Throws for a disposed handle before the count is touched.
    const void* shared = address();
    _kind->increment(shared);
    return shared;
}

void ReferenceRecord::dispose() {
    // Clearing the address first makes a repeated dispose(), such as the destructor's, do nothing.
    if (const void* held = std::exchange(_address, nullptr)) {
        _kind->release(held);
    }
}

}  // namespace qm::native
