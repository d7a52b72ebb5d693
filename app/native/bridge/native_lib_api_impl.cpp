/*
 * Turns each typed operation into a call of a library entry point: arguments become byte records
 * or counted references, executeSync() or executeAsync() runs the call, and a codec turns the
 * reply into a result or an exception. Synchronous calls also pass a releaser that gives the
 * result object back through the host binding. Decoded Authorization handles share one reference
 * kind, which keeps the wire alive for as long as they need it.
 */
#include "native/bridge/native_lib_api_impl.h"

#include "native/api/native_errors.h"
#include "native/bridge/call_handler.h"

namespace qm::native {

namespace {

void ignorePayload(const NativeValue&) {}

QString decodeText(const NativeValue& payload) {
    return payload.toText();
}

bool decodeBool(const NativeValue& payload) {
    return payload.toBool();
}

// Wraps the library's error text in an exception without throwing it here. A payload that is not a
// text makes toText() throw a NativeTypeError instead.
std::exception_ptr decodeNativeError(const NativeValue& payload) {
    return std::make_exception_ptr(NativeError(payload.toText()));
}

}  // namespace

NativeLibApiImpl::NativeLibApiImpl(std::shared_ptr<HostBinding> host,
                                   std::shared_ptr<NativeLibWire> wire)
    : NativeLibApiImplPlatform(std::move(wire)), _host(std::move(host)) {}

QCoro::Task<> NativeLibApiImpl::initApp() {
    // The call captures its own copy of the shared pointer, so it can reach the wire without going
    // through this object.
    const auto wire = _wire;
    AsyncCallTask<void> task{
        [wire](int64_t port) { wire->wireInitApp()(port); },
        Codec<void>{ignorePayload, nullptr},
    };
    co_await executeAsync(std::move(task));
}

QString NativeLibApiImpl::mountDmg(const QString& imagePath) {
    return executeSync(SyncCallTask<QString>{
        [this, &imagePath] {
            // The entry point is bound before the text is encoded: if the lookup throws, no record
            // has been made that nobody would free. The other calls with arguments keep the same
            // order.
            const auto entry = _wire->wireMountDmg();
            return entry(cst_encode_String(imagePath));
        },
        Codec<QString>{decodeText, decodeNativeError},
        resultReleaser(),
    });
}

void NativeLibApiImpl::detachDmg(const QString& mountPoint, bool force) {
    executeSync(SyncCallTask<void>{
        [this, &mountPoint, force] {
            const auto entry = _wire->wireDetachDmg();
            return entry(cst_encode_String(mountPoint), force);
        },
        Codec<void>{ignorePayload, decodeNativeError},
        resultReleaser(),
    });
}

bool NativeLibApiImpl::checkAuth(const QString& directory) {
    return executeSync(SyncCallTask<bool>{
        [this, &directory] {
            const auto entry = _wire->wireCheckAuth();
            return entry(cst_encode_String(directory));
        },
        Codec<bool>{decodeBool, nullptr},
        resultReleaser(),
    });
}

Authorization NativeLibApiImpl::getAuth() {
    return executeSync(SyncCallTask<Authorization>{
        [this] { return _wire->wireGetAuth()(); },
        Codec<Authorization>{
            [this](const NativeValue& payload) { return decodeAuthorization(payload); },
            decodeNativeError},
        resultReleaser(),
    });
}

void NativeLibApiImpl::cleanOldInstallation(const Authorization& auth) {
    executeSync(SyncCallTask<void>{
        [this, &auth] {
            // Encoding the handle adds a reference meant for the callee, so a lookup that failed
            // after it would leave the count one too high.
            const auto entry = _wire->wireCleanOldInstallation();
            return entry(cst_encode_Authorization(auth));
        },
        Codec<void>{ignorePayload, decodeNativeError},
        resultReleaser(),
    });
}

void NativeLibApiImpl::elevatedCp(const Authorization& auth, const QString& source,
                                  const QString& destination) {
    executeSync(SyncCallTask<void>{
        [this, &auth, &source, &destination] {
            // Bind every entry point first, and hand out the handle's reference last: a failure
            // before the call must leave nothing that no one would give back.
            const auto entry = _wire->wireElevatedCp();
            const auto takeBack = _wire->wireCheckAuth();
            const auto release = resultReleaser();
            // Binds the allocator and drops the pointer. The encoders below then use the cached
            // one, so a missing symbol shows up before any record exists.
            _wire->cstNewListPrimU8Strict();
            (void)auth.record()
                .address();  // a disposed handle fails here, before any record is made
            // A failure here needs no clean-up, since no record has been made yet. From the next
            // step on, this record has to be given back if something throws.
            NbByteBuffer* sourceArg = cst_encode_String(source);
            NbByteBuffer* destinationArg = nullptr;
            const void* authArg = nullptr;
            try {
                destinationArg = cst_encode_String(destination);
                authArg = cst_encode_Authorization(auth);
            } catch (...) {
                // A record belongs to the library once made, and only an entry point that
                // receives one frees it: checkAuth takes any text and never fails.
                for (NbByteBuffer* record : {sourceArg, destinationArg}) {
                    // The destination is still null when its own encoding threw; then only the
                    // source record is given back.
                    if (record != nullptr) {
                        // The answer of checkAuth is of no interest, but its result object still
                        // has to be freed.
                        release(takeBack(record));
                    }
                }
                throw;
            }
            // No step that can throw lies between the last encoding and this call, so both records
            // and the reference reach the callee together.
            return entry(authArg, sourceArg, destinationArg);
        },
        Codec<void>{ignorePayload, decodeNativeError},
        resultReleaser(),
    });
}

NativeLibApi::StrongCountFunction NativeLibApiImpl::incrementStrongCountAuthorization() {
    return _wire->incrementStrongCountAuthorization();
}

NativeLibApi::StrongCountFunction NativeLibApiImpl::decrementStrongCountAuthorization() {
    return _wire->decrementStrongCountAuthorization();
}

void* NativeLibApiImpl::decrementStrongCountAuthorizationAddress() {
    return _wire->decrementStrongCountAuthorizationAddress();
}

// Expects a list of two integers: [4096, 16] becomes a handle for address 0x1000 with native size
// 16. The reference that came with the address passes to the new record, which releases it on
// disposal. A wrong element count or a non-integer element throws a NativeTypeError.
Authorization NativeLibApiImpl::decodeAuthorization(const NativeValue& payload) {
    const NativeValue::List& fields = payload.toList();
    if (fields.size() != 2) {
        throw NativeTypeError(
            QStringLiteral("Type error: an Authorization must be [address, native size] but was %1")
                .arg(payload.toDisplayText()));
    }
    const auto address = reinterpret_cast<const void*>(intptr_t(fields[0].toInteger()));
    const qint64 nativeSize = fields[1].toInteger();
    return Authorization(
        std::make_shared<ReferenceRecord>(authorizationKind(), address, nativeSize));
}

std::shared_ptr<ReferenceKind> NativeLibApiImpl::authorizationKind() {
    if (!_authorizationKind) {
        // The handles may outlive this object, so the increment holds on to the wire (and with
        // it the opened library) rather than to this.
        const auto wire = _wire;
        // The decrement address is looked up now, so a missing symbol fails while the first handle
        // is decoded. The increment is looked up when a handle is first shared for a call.
        _authorizationKind = std::make_shared<ReferenceKind>(
            QStringLiteral("Authorization"),
            [wire](const void* address) { wire->incrementStrongCountAuthorization()(address); },
            decrementStrongCountAuthorizationAddress());
    }
    return _authorizationKind;
}

// The lambda copies the shared pointer rather than capturing this, so the host binding lives at
// least as long as the releaser.
std::function<void(NbResultObject*)> NativeLibApiImpl::resultReleaser() const {
    return [host = _host](NbResultObject* result) { host->freeResult(result); };
}

}  // namespace qm::native
