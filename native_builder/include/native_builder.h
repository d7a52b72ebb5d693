/*
 * native_builder.h: the C ABI between the installer's binding and the native library that does
 * its privileged work (disk images, administrator authorization, removing and copying the
 * application with administrator rights).
 *
 * Contract
 * - Every operation but init_app returns a result object owned by the library. The binding
 *   converts it at once and gives it back exactly once through native_builder_free_result().
 *   A result is always a two-element array: [status (int32), payload].
 *     status 0: success, payload as listed per entry point;
 *     status 1: failure, payload is the message text;
 *     status 3: internal abort, payload is the abort text.
 * - init_app replies once, asynchronously, by posting a result object of the same shape to the
 *   reply port through the post function handed over by native_builder_store_post_object().
 *   The post function may be called from any thread; the library keeps ownership of what it
 *   posts (the receiver copies it before returning).
 * - Texts pass as byte-buffer records made by ..._cst_new_list_prim_u_8_strict(); the entry
 *   point that receives a record takes it over and frees it.
 * - An Authorization payload is [object address (int64), native size in bytes (int64)]; the
 *   object is reference-counted. A handle passed to an operation carries one reference, which
 *   the operation drops.
 */
#ifndef NATIVE_BUILDER_H
#define NATIVE_BUILDER_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result-object type tags. */
typedef enum NbResultType {
    NB_RESULT_NULL = 0,
    NB_RESULT_BOOL = 1,
    NB_RESULT_INT32 = 2,
    NB_RESULT_INT64 = 3,
    NB_RESULT_DOUBLE = 4,
    NB_RESULT_STRING = 5,
    NB_RESULT_ARRAY = 6,
    NB_RESULT_TYPED_DATA = 7,
    NB_RESULT_EXTERNAL_TYPED_DATA = 8,
} NbResultType;

/* Element types of typed data (tags 7 and 8). */
typedef enum NbTypedDataType {
    NB_TYPED_DATA_UINT8 = 2,
} NbTypedDataType;

/*
 * A result object: a 32-bit type tag, then the value from the next 8-byte boundary.
 */
typedef struct NbResultObject {
    int32_t type;
    union {
        bool as_bool;
        int32_t as_int32;
        int64_t as_int64;
        double as_double;
        char* as_string; /* NUL-terminated UTF-8 */
        struct {
            intptr_t length;
            struct NbResultObject** values;
        } as_array;
        struct {
            int32_t type;
            intptr_t length;
            uint8_t* values;
        } as_typed_data;
        struct {
            int32_t type;
            intptr_t length;
            uint8_t* data;
            void* peer;
            void (*callback)(void* isolate_callback_data, void* peer);
        } as_external_typed_data;
    } value;
} NbResultObject;

/* Byte-buffer record for texts: a buffer of len bytes; the rest belongs to the library. */
typedef struct NbByteBuffer {
    uint8_t* ptr;
    int32_t len;
} NbByteBuffer;

/* The host's post function: delivers a result object to a reply port. */
typedef bool (*NbPostObjectFn)(int64_t port, NbResultObject* object);

/* Host API data handed to native_builder_init_host_api(). */
#define NB_HOST_API_VERSION 1
typedef struct NbHostApi {
    uint32_t version; /* NB_HOST_API_VERSION */
    uint32_t size;    /* sizeof(NbHostApi) */
    NbPostObjectFn post_object;
} NbHostApi;

/* Hook-up entry points (no prefix). */
void native_builder_store_post_object(NbPostObjectFn post);
intptr_t native_builder_init_host_api(void* data);
void native_builder_free_result(NbResultObject* result);

/* Operations. */
void bridgegen_quillmere_installer_wire_init_app(int64_t port);
NbResultObject* bridgegen_quillmere_installer_wire_mount_dmg(NbByteBuffer* path);
NbResultObject* bridgegen_quillmere_installer_wire_detach_dmg(NbByteBuffer* mount_point,
                                                              bool force);
NbResultObject* bridgegen_quillmere_installer_wire_check_auth(NbByteBuffer* directory);
NbResultObject* bridgegen_quillmere_installer_wire_get_auth(void);
/* Removes the staging folders that no installation holds from the applications folder (the bundle
 * an elevated install replaced among them); never the installed application. */
NbResultObject* bridgegen_quillmere_installer_wire_clean_old_installation(const void* auth);
NbResultObject* bridgegen_quillmere_installer_wire_elevated_cp(const void* auth,
                                                               NbByteBuffer* source,
                                                               NbByteBuffer* destination);

/* Support entry points. */
NbByteBuffer* bridgegen_quillmere_installer_cst_new_list_prim_u_8_strict(int32_t len);
void bridgegen_quillmere_installer_native_arc_increment_strong_count_NativeOpaque_stdsyncRwLockAuthorization(
    const void* ptr);
void bridgegen_quillmere_installer_native_arc_decrement_strong_count_NativeOpaque_stdsyncRwLockAuthorization(
    const void* ptr);

#ifdef __cplusplus
}
#endif

#endif /* NATIVE_BUILDER_H */
