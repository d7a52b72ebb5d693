// The library's C entry points. They are the only symbols it exports (everything else is built
// with hidden visibility). Each turns a NativeFailure into status 1 and any other exception
// into status 3, so no failure crosses the C boundary.
#pragma GCC visibility push(default)
#include "native_builder.h"
#pragma GCC visibility pop

#include <string>

#include "administrator_tasks.h"
#include "authorization.h"
#include "byte_records.h"
#include "disk_images.h"
#include "host_hooks.h"
#include "native_failure.h"
#include "result_objects.h"

namespace {

using namespace qm::native;

// Runs one operation and turns whatever it throws into a reply. The NativeFailure handler stands
// first so that a broader handler cannot claim an expected failure and report it as an abort.
// Being noexcept, it ends the process if building a reply inside a handler throws.
template <typename Operation>
NbResultObject* guarded(const char* operationName, Operation operation) noexcept {
    try {
        return operation();
    } catch (const NativeFailure& failure) {
        return failureReply(failure.what());
    } catch (const std::exception& error) {
        return abortReply(std::string(operationName) + " aborted: " + error.what());
    } catch (...) {
        return abortReply(std::string(operationName) + " aborted by an unknown exception");
    }
}

NbResultObject* noPayload() {
    return successReply(makeNull());
}

}  // namespace

extern "C" {

void native_builder_store_post_object(NbPostObjectFn post) {
    storePostFunction(post);
}

intptr_t native_builder_init_host_api(void* data) {
    return checkHostApi(data);
}

void native_builder_free_result(NbResultObject* result) {
    freeResultObject(result);
}

void bridgegen_quillmere_installer_wire_init_app(int64_t port) {
    replyReadyAsync(port);
}

NbResultObject* bridgegen_quillmere_installer_wire_mount_dmg(NbByteBuffer* path) {
    return guarded("mountDmg", [path] {
        // The record is consumed before require looks at it, so it is freed even when its text is
        // refused.
        const RecordText image = takeByteRecord(path);
        // The caller has to keep this string unchanged, because detachImage finds the mount point
        // by its exact text.
        return successReply(makeString(attachImage(image.require("image path"))));
    });
}

NbResultObject* bridgegen_quillmere_installer_wire_detach_dmg(NbByteBuffer* mount_point,
                                                              bool force) {
    return guarded("detachDmg", [mount_point, force] {
        const RecordText mountPoint = takeByteRecord(mount_point);
        // A second detach of the same path throws a NativeFailure and so comes back as status 1.
        detachImage(mountPoint.require("mount point"), force);
        return noPayload();
    });
}

NbResultObject* bridgegen_quillmere_installer_wire_check_auth(NbByteBuffer* directory) {
    // Never status 1: an unusable argument simply cannot be written into.
    return guarded("checkAuth", [directory] {
        const RecordText folder = takeByteRecord(directory);
        // Testing folder.text first keeps an unusable record from being dereferenced; an empty
        // path yields false inside mayWriteInto.
        return successReply(makeBool(folder.text && mayWriteInto(*folder.text)));
    });
}

NbResultObject* bridgegen_quillmere_installer_wire_get_auth(void) {
    return guarded("getAuth", [] {
        // The new authorization's single reference goes to the caller along with the address, to
        // be used up by an operation or by the decrement entry point.
        const void* handle = obtainAuthorization();
        return successReply(makeArray(
            {makeInt64(reinterpret_cast<intptr_t>(handle)), makeInt64(authorizationNativeSize())}));
    });
}

NbResultObject* bridgegen_quillmere_installer_wire_clean_old_installation(const void* auth) {
    return guarded("cleanOldInstallation", [auth] {
        // Its destructor drops the passed reference on success and on a throw alike. From a count
        // of 1 this call therefore ends the helper; a caller that wants to go on with the same
        // handle increments first, so that 2 falls to 1.
        const ReceivedAuthorization authorization(auth);
        removeInstallLeftovers(authorization.helper());
        return noPayload();
    });
}

NbResultObject* bridgegen_quillmere_installer_wire_elevated_cp(const void* auth,
                                                               NbByteBuffer* source,
                                                               NbByteBuffer* destination) {
    return guarded("elevatedCp", [auth, source, destination] {
        // Every argument is taken over first, so each is released whatever fails.
        const ReceivedAuthorization authorization(auth);
        const RecordText sourcePath = takeByteRecord(source);
        const RecordText destinationPath = takeByteRecord(destination);
        // The helper and both texts are checked while the arguments are evaluated, so a bad one
        // stops the call before any request is sent. C++ leaves their order open: with several bad
        // arguments, any one of them may be the one reported.
        installWithHelper(authorization.helper(), sourcePath.require("source"),
                          destinationPath.require("destination"));
        return noPayload();
    });
}

NbByteBuffer* bridgegen_quillmere_installer_cst_new_list_prim_u_8_strict(int32_t len) {
    try {
        // A negative length and a failed allocation both end as null, so the caller has one value
        // to check.
        return newByteRecord(len);
    } catch (...) {
        return nullptr;
    }
}

void bridgegen_quillmere_installer_native_arc_increment_strong_count_NativeOpaque_stdsyncRwLockAuthorization(
    const void* ptr) {
    retainAuthorization(ptr);
}

// For a reference that no operation will use up. Dropping the last one blocks until the helper has
// ended.
void bridgegen_quillmere_installer_native_arc_decrement_strong_count_NativeOpaque_stdsyncRwLockAuthorization(
    const void* ptr) {
    releaseAuthorization(ptr);
}

}  // extern "C"
