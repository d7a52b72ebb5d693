// Reference records: the host side of reference-counted native objects (handles).
//
// Contract
// - A ReferenceRecord owns one reference to a native object. Its release hook, the kind's
//   decrement entry point, runs exactly once with the object's address: when the record is
//   destroyed (the last copy of its handle is gone) or when it is disposed, whichever is first.
// - shareForCall() hands out one more reference for an entry point that takes a handle: it runs
//   the kind's increment once and returns the address; the entry point owns that reference and
//   drops it itself, while the record keeps its own.
// - After dispose() the address is cleared and every use fails with a DisposedHandleError that
//   names the handle's type.
#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace qm::native {

// What all records of one handle type share: made once per bound library, on the first decode.
class ReferenceKind {
public:
    using Increment = std::function<void(const void* address)>;

    ReferenceKind(QString typeName, Increment increment, void* decrementAddress)
        : _typeName(std::move(typeName)),
          _increment(std::move(increment)),
          _decrementAddress(decrementAddress) {}

    const QString& typeName() const { return _typeName; }
    void increment(const void* address) const { _increment(address); }
    // Runs the release hook (the decrement entry point) for address.
    void release(const void* address);

private:
    using ReleaseHook = void (*)(const void*);

    QString _typeName;
    Increment _increment;
    void* _decrementAddress;
    ReleaseHook _releaseHook = nullptr;  // made from _decrementAddress on first use
};

class ReferenceRecord {
public:
    ReferenceRecord(std::shared_ptr<ReferenceKind> kind, const void* address, qint64 nativeSize)
        : _kind(std::move(kind)), _address(address), _nativeSize(nativeSize) {}
    ReferenceRecord(const ReferenceRecord&) = delete;
    ReferenceRecord& operator=(const ReferenceRecord&) = delete;
    ~ReferenceRecord();

    const void* address() const;
    const void* shareForCall() const;
    void dispose();

    bool isDisposed() const { return _address == nullptr; }
    // Bytes the native object holds outside this process's own accounting.
    qint64 nativeSize() const { return _nativeSize; }

private:
    std::shared_ptr<ReferenceKind> _kind;
    const void* _address;
    qint64 _nativeSize;
};

}  // namespace qm::native
