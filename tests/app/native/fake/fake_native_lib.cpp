// A scriptable stand-in for the native library: it exports the C ABI of native_builder.h, logs
// every call the binding makes and answers with scripted replies (see fake_control.h).
// Build variants leave out one entry point: FAKE_OMIT_STORE_POST_OBJECT, FAKE_OMIT_MOUNT_DMG.
#include "fake_control.h"

#include <native_builder.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct FakeAuthorization {
    int64_t id;
};

struct ScriptedReply {
    int32_t status;
    FakePayloadKind kind;
    int64_t number;
    std::string text;
    bool bare;
};

struct State {
    std::mutex mutex;
    std::vector<std::string> events;
    std::map<std::string, ScriptedReply> replies;
    std::set<NbResultObject*> liveResults;
    int64_t liveRecords = 0;
    std::map<const void*, int64_t> authIds;
    std::map<int64_t, int64_t> authRefcounts;
    std::vector<FakeAuthorization*> authorizations;
    NbPostObjectFn post = nullptr;
    int64_t lastInitPort = 0;
    std::thread initReplyThread;
    int32_t initReplyState = 0;

    ~State() {
        if (initReplyThread.joinable()) {
            initReplyThread.join();
        }
        for (FakeAuthorization* authorization : authorizations) {
            delete authorization;
        }
    }
};

State& state() {
    static State instance;
    return instance;
}

void log(std::string event) {
    std::lock_guard lock(state().mutex);
    state().events.push_back(std::move(event));
}

std::string quoted(const std::string& text) {
    return '"' + text + '"';
}

// Reads a record the binding filled, and frees it: the callee owns the records it receives.
std::string takeText(NbByteBuffer* record) {
    if (record == nullptr) {
        return "<no record>";
    }
    std::string text(reinterpret_cast<const char*>(record->ptr), size_t(record->len));
    delete[] record->ptr;
    delete record;
    std::lock_guard lock(state().mutex);
    --state().liveRecords;
    return text;
}

ScriptedReply defaultReply(const std::string& operation) {
    if (operation == "mount_dmg") {
        return {0, FAKE_PAYLOAD_TEXT, 0, "/fake/mount", false};
    }
    if (operation == "check_auth") {
        return {0, FAKE_PAYLOAD_BOOL, 1, "", false};
    }
    if (operation == "get_auth") {
        return {0, FAKE_PAYLOAD_AUTH, 64, "", false};
    }
    return {0, FAKE_PAYLOAD_NULL, 0, "", false};
}

ScriptedReply replyFor(const std::string& operation) {
    std::lock_guard lock(state().mutex);
    const auto found = state().replies.find(operation);
    return found == state().replies.end() ? defaultReply(operation) : found->second;
}

NbResultObject* newObject(int32_t type) {
    auto* object = new NbResultObject{};
    object->type = type;
    return object;
}

char* copyText(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

NbResultObject* newArray(std::vector<NbResultObject*> elements) {
    NbResultObject* array = newObject(NB_RESULT_ARRAY);
    array->value.as_array.length = intptr_t(elements.size());
    array->value.as_array.values = new NbResultObject*[elements.size()];
    for (size_t i = 0; i < elements.size(); ++i) {
        array->value.as_array.values[i] = elements[i];
    }
    return array;
}

NbResultObject* newAuthorization(int64_t nativeSize) {
    auto* authorization = new FakeAuthorization{};
    {
        std::lock_guard lock(state().mutex);
        authorization->id = int64_t(state().authorizations.size()) + 1;
        state().authorizations.push_back(authorization);
        state().authIds[authorization] = authorization->id;
        state().authRefcounts[authorization->id] = 1;  // the reference the handle will own
    }
    NbResultObject* address = newObject(NB_RESULT_INT64);
    address->value.as_int64 = int64_t(reinterpret_cast<intptr_t>(authorization));
    NbResultObject* size = newObject(NB_RESULT_INT64);
    size->value.as_int64 = nativeSize;
    return newArray({address, size});
}

NbResultObject* payloadObject(const ScriptedReply& reply, const std::string& firstText) {
    switch (reply.kind) {
        case FAKE_PAYLOAD_NULL:
            return newObject(NB_RESULT_NULL);
        case FAKE_PAYLOAD_BOOL: {
            NbResultObject* object = newObject(NB_RESULT_BOOL);
            object->value.as_bool = reply.number != 0;
            return object;
        }
        case FAKE_PAYLOAD_INT: {
            NbResultObject* object = newObject(NB_RESULT_INT64);
            object->value.as_int64 = reply.number;
            return object;
        }
        case FAKE_PAYLOAD_DOUBLE: {
            NbResultObject* object = newObject(NB_RESULT_DOUBLE);
            object->value.as_double = double(reply.number);
            return object;
        }
        case FAKE_PAYLOAD_TEXT:
        case FAKE_PAYLOAD_ECHO: {
            NbResultObject* object = newObject(NB_RESULT_STRING);
            object->value.as_string =
                copyText(reply.kind == FAKE_PAYLOAD_TEXT ? reply.text : firstText);
            return object;
        }
        case FAKE_PAYLOAD_AUTH:
            return newAuthorization(reply.number);
        case FAKE_PAYLOAD_INVALID_TAG:
            return newObject(42);
    }
    return newObject(NB_RESULT_NULL);
}

NbResultObject* buildReply(const ScriptedReply& reply, const std::string& firstText) {
    NbResultObject* payload = payloadObject(reply, firstText);
    if (reply.bare) {
        return payload;
    }
    NbResultObject* status = newObject(NB_RESULT_INT32);
    status->value.as_int32 = reply.status;
    return newArray({status, payload});
}

void deleteObject(NbResultObject* object) {
    if (object->type == NB_RESULT_STRING) {
        delete[] object->value.as_string;
    } else if (object->type == NB_RESULT_ARRAY) {
        for (intptr_t i = 0; i < object->value.as_array.length; ++i) {
            deleteObject(object->value.as_array.values[i]);
        }
        delete[] object->value.as_array.values;
    }
    delete object;
}

NbResultObject* answer(const std::string& operation, const std::string& firstText = {}) {
    NbResultObject* result = buildReply(replyFor(operation), firstText);
    std::lock_guard lock(state().mutex);
    state().liveResults.insert(result);
    return result;
}

std::string authName(const void* auth) {
    std::lock_guard lock(state().mutex);
    const auto found = state().authIds.find(auth);
    return found == state().authIds.end() ? "auth#unknown"
                                          : "auth#" + std::to_string(found->second);
}

void changeRefcount(const void* auth, int64_t delta) {
    std::lock_guard lock(state().mutex);
    const auto found = state().authIds.find(auth);
    if (found != state().authIds.end()) {
        state().authRefcounts[found->second] += delta;
    }
}

// An operation that receives a handle owns one reference and drops it when done.
void dropCallersReference(const void* auth) {
    changeRefcount(auth, -1);
}

void joinInitReplyThread() {
    if (state().initReplyThread.joinable()) {
        state().initReplyThread.join();
    }
}

}  // namespace

extern "C" {

// ---- Control API ----

void fake_reset(void) {
    joinInitReplyThread();
    std::lock_guard lock(state().mutex);
    for (NbResultObject* result : state().liveResults) {
        deleteObject(result);
    }
    for (FakeAuthorization* authorization : state().authorizations) {
        delete authorization;
    }
    state().events.clear();
    state().replies.clear();
    state().liveResults.clear();
    state().liveRecords = 0;
    state().authIds.clear();
    state().authRefcounts.clear();
    state().authorizations.clear();
    state().lastInitPort = 0;
    state().initReplyState = 0;
}

void fake_set_reply(const char* operation, FakeReply reply) {
    std::lock_guard lock(state().mutex);
    state().replies[operation] =
        ScriptedReply{reply.status, FakePayloadKind(reply.payload_kind), reply.number,
                      reply.text ? reply.text : "", reply.bare};
}

size_t fake_event_count(void) {
    std::lock_guard lock(state().mutex);
    return state().events.size();
}

const char* fake_event(size_t index) {
    std::lock_guard lock(state().mutex);
    return index < state().events.size() ? state().events[index].c_str() : nullptr;
}

int64_t fake_live_results(void) {
    std::lock_guard lock(state().mutex);
    return int64_t(state().liveResults.size());
}

int64_t fake_auth_refcount(int64_t auth_id) {
    std::lock_guard lock(state().mutex);
    const auto found = state().authRefcounts.find(auth_id);
    return found == state().authRefcounts.end() ? -1 : found->second;
}

int64_t fake_last_init_port(void) {
    std::lock_guard lock(state().mutex);
    return state().lastInitPort;
}

bool fake_post_to(int64_t port) {
    NbResultObject* message = buildReply(ScriptedReply{0, FAKE_PAYLOAD_NULL, 0, "", false}, {});
    const bool accepted = state().post != nullptr && state().post(port, message);
    deleteObject(message);  // the sender keeps ownership of what it posts
    return accepted;
}

int32_t fake_init_reply_state(void) {
    joinInitReplyThread();
    std::lock_guard lock(state().mutex);
    return state().initReplyState;
}

// ---- Hook-up ----

#ifndef FAKE_OMIT_STORE_POST_OBJECT
void native_builder_store_post_object(NbPostObjectFn post) {
    state().post = post;
    log("store_post_object");
}
#endif

intptr_t native_builder_init_host_api(void* data) {
    const auto* api = static_cast<const NbHostApi*>(data);
    log("init_host_api(version=" + std::to_string(api->version) +
        ", size=" + std::to_string(api->size) + ")");
    return 0;
}

void native_builder_free_result(NbResultObject* result) {
    bool known = false;
    {
        std::lock_guard lock(state().mutex);
        known = state().liveResults.erase(result) == 1;
    }
    if (known) {
        deleteObject(result);
    }
    log(known ? "free_result" : "free_result(unknown)");
}

// ---- Operations ----

void bridgegen_quillmere_installer_wire_init_app(int64_t port) {
    log("init_app");
    joinInitReplyThread();
    const ScriptedReply reply = replyFor("init_app");
    const std::thread::id caller = std::this_thread::get_id();
    std::lock_guard lock(state().mutex);
    state().lastInitPort = port;
    state().initReplyState = 0;
    state().initReplyThread = std::thread([reply, port, caller] {
        NbResultObject* message = buildReply(reply, {});
        const bool accepted = state().post != nullptr && state().post(port, message);
        deleteObject(message);
        std::lock_guard threadLock(state().mutex);
        state().initReplyState = std::this_thread::get_id() == caller ? 3 : accepted ? 1 : 2;
    });
}

#ifndef FAKE_OMIT_MOUNT_DMG
NbResultObject* bridgegen_quillmere_installer_wire_mount_dmg(NbByteBuffer* path) {
    const std::string text = takeText(path);
    log("mount_dmg(" + quoted(text) + ")");
    return answer("mount_dmg", text);
}
#endif

NbResultObject* bridgegen_quillmere_installer_wire_detach_dmg(NbByteBuffer* mount_point,
                                                              bool force) {
    const std::string text = takeText(mount_point);
    log("detach_dmg(" + quoted(text) + ", " + (force ? "true" : "false") + ")");
    return answer("detach_dmg", text);
}

NbResultObject* bridgegen_quillmere_installer_wire_check_auth(NbByteBuffer* directory) {
    const std::string text = takeText(directory);
    log("check_auth(" + quoted(text) + ")");
    return answer("check_auth", text);
}

NbResultObject* bridgegen_quillmere_installer_wire_get_auth(void) {
    log("get_auth()");
    return answer("get_auth");
}

NbResultObject* bridgegen_quillmere_installer_wire_clean_old_installation(const void* auth) {
    log("clean_old_installation(" + authName(auth) + ")");
    dropCallersReference(auth);
    return answer("clean_old_installation");
}

NbResultObject* bridgegen_quillmere_installer_wire_elevated_cp(const void* auth,
                                                               NbByteBuffer* source,
                                                               NbByteBuffer* destination) {
    const std::string from = takeText(source);
    const std::string to = takeText(destination);
    log("elevated_cp(" + authName(auth) + ", " + quoted(from) + ", " + quoted(to) + ")");
    dropCallersReference(auth);
    return answer("elevated_cp", from);
}

// ---- Support ----

NbByteBuffer* bridgegen_quillmere_installer_cst_new_list_prim_u_8_strict(int32_t len) {
    log("new_list(" + std::to_string(len) + ")");
    // A "new_list" reply with a failure status refuses a record of exactly `number` bytes.
    const ScriptedReply scripted = replyFor("new_list");
    if (scripted.status != 0 && scripted.number == len) {
        return nullptr;
    }
    std::lock_guard lock(state().mutex);
    ++state().liveRecords;
    return new NbByteBuffer{new uint8_t[size_t(len)], len};
}

int64_t fake_live_records(void) {
    std::lock_guard lock(state().mutex);
    return state().liveRecords;
}

void bridgegen_quillmere_installer_native_arc_increment_strong_count_NativeOpaque_stdsyncRwLockAuthorization(
    const void* ptr) {
    log("increment(" + authName(ptr) + ")");
    changeRefcount(ptr, +1);
}

void bridgegen_quillmere_installer_native_arc_decrement_strong_count_NativeOpaque_stdsyncRwLockAuthorization(
    const void* ptr) {
    log("decrement(" + authName(ptr) + ")");
    changeRefcount(ptr, -1);
}

}  // extern "C"
