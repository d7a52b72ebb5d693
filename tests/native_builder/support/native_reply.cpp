#include "native_reply.h"

#include <cstring>
#include <stdexcept>

namespace qm::native::testing {

NativeReply takeReply(NbResultObject* result) {
    NativeReply reply;
    const auto freeResult = [result] { native_builder_free_result(result); };
    if (result == nullptr || result->type != NB_RESULT_ARRAY ||
        result->value.as_array.length != 2 ||
        result->value.as_array.values[0]->type != NB_RESULT_INT32) {
        freeResult();
        throw std::runtime_error("the result object is not [int32 status, payload]");
    }
    reply.status = result->value.as_array.values[0]->value.as_int32;
    const NbResultObject* payload = result->value.as_array.values[1];
    reply.payloadType = payload->type;
    switch (payload->type) {
        case NB_RESULT_STRING:
            reply.text = payload->value.as_string;
            break;
        case NB_RESULT_BOOL:
            reply.flag = payload->value.as_bool;
            break;
        case NB_RESULT_ARRAY:
            for (intptr_t i = 0; i < payload->value.as_array.length; ++i) {
                const NbResultObject* element = payload->value.as_array.values[i];
                reply.numbers.push_back(element->type == NB_RESULT_INT64 ? element->value.as_int64
                                                                         : -1);
            }
            break;
        default:
            break;
    }
    freeResult();
    return reply;
}

NbByteBuffer* textRecord(const std::string& text) {
    NbByteBuffer* record = bridgegen_quillmere_installer_cst_new_list_prim_u_8_strict(
        static_cast<int32_t>(text.size()));
    std::memcpy(record->ptr, text.data(), text.size());
    return record;
}

NativeReply mountImage(const std::string& image) {
    return takeReply(bridgegen_quillmere_installer_wire_mount_dmg(textRecord(image)));
}

NativeReply detachImage(const std::string& mountPoint) {
    return takeReply(bridgegen_quillmere_installer_wire_detach_dmg(textRecord(mountPoint), true));
}

NativeReply checkAuth(const std::string& directory) {
    return takeReply(bridgegen_quillmere_installer_wire_check_auth(textRecord(directory)));
}

NativeReply getAuth() {
    return takeReply(bridgegen_quillmere_installer_wire_get_auth());
}

NativeReply cleanOldInstallation(const void* authorization) {
    return takeReply(bridgegen_quillmere_installer_wire_clean_old_installation(authorization));
}

NativeReply elevatedCopy(const void* authorization, const std::string& source,
                         const std::string& destination) {
    return takeReply(bridgegen_quillmere_installer_wire_elevated_cp(
        authorization, textRecord(source), textRecord(destination)));
}

}  // namespace qm::native::testing
