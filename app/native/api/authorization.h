// Authorization: the installer's handle to an administrator authorization held by the native
// library.
//
// Contract
// - Obtained from getAuth(); copies share one reference to the native object. When the last copy
//   is destroyed, the library's decrement entry point runs once for it.
// - Passing a handle to an operation gives that operation a reference of its own, so one handle
//   serves any number of calls.
// - dispose() drops the reference at once; any later use of a copy fails with a
//   DisposedHandleError.
#pragma once

#include "native/bridge/reference_record.h"

#include <memory>

namespace qm::native {

class Authorization {
public:
    explicit Authorization(std::shared_ptr<ReferenceRecord> record) : _record(std::move(record)) {}

    void dispose() { _record->dispose(); }
    bool isDisposed() const { return _record->isDisposed(); }
    qint64 nativeSize() const { return _record->nativeSize(); }

    // The shared reference record, for encoding the handle into a call.
    const ReferenceRecord& record() const { return *_record; }

private:
    std::shared_ptr<ReferenceRecord> _record;
};

}  // namespace qm::native
