// The argument encoders of the native library's calls.
//
// - Texts travel as UTF-8 in a byte-buffer record made by cst_new_list_prim_u_8_strict(); the
//   binding fills it and hands its address over, after which the library owns it.
// - A handle travels as its object's address with one fresh reference for the callee.
#pragma once

#include "native/api/authorization.h"
#include "native/bridge/native_lib_wire.h"

#include <native_builder.h>

#include <QByteArray>
#include <QString>
#include <memory>

namespace qm::native {

class NativeLibApiImplPlatform {
protected:
    explicit NativeLibApiImplPlatform(std::shared_ptr<NativeLibWire> wire)
        : _wire(std::move(wire)) {}

    NbByteBuffer* cst_encode_String(const QString& raw);
    NbByteBuffer* cst_encode_list_prim_u_8_strict(const QByteArray& raw);
    const void* cst_encode_Authorization(const Authorization& raw);

    std::shared_ptr<NativeLibWire> _wire;
};

}  // namespace qm::native
