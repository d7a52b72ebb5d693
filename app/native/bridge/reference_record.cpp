#include "native/bridge/reference_record.h"

#include "native/api/native_errors.h"

namespace qm::native {

void ReferenceKind::release(const void* address) {
    if (releaseHook_ == nullptr) {
        releaseHook_ = reinterpret_cast<ReleaseHook>(decrementAddress_);
    }
    releaseHook_(address);
}

ReferenceRecord::~ReferenceRecord() {
    dispose();
}

const void* ReferenceRecord::address() const {
    if (address_ == nullptr) {
        throw DisposedHandleError(kind_->typeName());
    }
    return address_;
}

const void* ReferenceRecord::shareForCall() const {
    const void* shared = address();
    kind_->increment(shared);
    return shared;
}

void ReferenceRecord::dispose() {
    if (const void* held = std::exchange(address_, nullptr)) {
        kind_->release(held);
    }
}

}  // namespace qm::native
