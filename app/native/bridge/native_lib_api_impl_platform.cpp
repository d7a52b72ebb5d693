/*
 * Copies Qt texts into buffers allocated by the library and turns handles into raw addresses,
 * ready to pass to the entry points.
 */
#include "native/bridge/native_lib_api_impl_platform.h"

#include "native/api/native_errors.h"

#include <cstring>
#include <limits>

namespace qm::native {

NbByteBuffer* NativeLibApiImplPlatform::cst_encode_String(const QString& raw) {
    return cst_encode_list_prim_u_8_strict(raw.toUtf8());
}

NbByteBuffer* NativeLibApiImplPlatform::cst_encode_list_prim_u_8_strict(const QByteArray& raw) {
    // The allocator takes an int32 length, so 2147483647 bytes is the limit. It applies to the
    // UTF-8 form, where "é" counts as two bytes.
    if (raw.size() > std::numeric_limits<int32_t>::max()) {
        throw NativeTypeError(
            QStringLiteral("A byte list of %1 bytes is too long for the native library")
                .arg(raw.size()));
    }
    const auto length = int32_t(raw.size());
    NbByteBuffer* record = _wire->cstNewListPrimU8Strict()(length);
    // An empty list may come with a null data pointer; the copy below is then skipped.
    if (record == nullptr || (length > 0 && record->ptr == nullptr)) {
        throw NativeTypeError(
            QStringLiteral("The native library gave no buffer for a byte list of %1 bytes")
                .arg(length));
    }
    if (length > 0) {
        std::memcpy(record->ptr, raw.constData(), size_t(length));
    }
    return record;
}

const void* NativeLibApiImplPlatform::cst_encode_Authorization(const Authorization& raw) {
    return raw.record().shareForCall();
}

}  // namespace qm::native
