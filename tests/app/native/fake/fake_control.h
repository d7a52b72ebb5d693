/*
 * Control API of the fake native library. Tests resolve these with dlsym() on the same file the
 * binding opens, script the replies and read back what the binding did.
 *
 * - Every entry point of native_builder.h is exported (a variant may leave one out, see
 *   CMakeLists.txt) and logs one event text, e.g. `mount_dmg("/x.dmg")`, `new_list(0)`,
 *   `increment(auth#1)`, `free_result`. A free of an unknown or already freed result object logs
 *   `free_result(unknown)`.
 * - init_app posts its reply from a thread of its own and logs nothing there.
 */
#ifndef FAKE_CONTROL_H
#define FAKE_CONTROL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum FakePayloadKind {
    FAKE_PAYLOAD_NULL = 0,
    FAKE_PAYLOAD_BOOL,        /* number != 0 */
    FAKE_PAYLOAD_INT,         /* number, as a 64-bit integer */
    FAKE_PAYLOAD_DOUBLE,      /* number, as a double */
    FAKE_PAYLOAD_TEXT,        /* text */
    FAKE_PAYLOAD_ECHO,        /* the operation's first text argument, as received */
    FAKE_PAYLOAD_AUTH,        /* [address of a new Authorization, native size = number] */
    FAKE_PAYLOAD_INVALID_TAG, /* an object with type tag 42 */
} FakePayloadKind;

typedef struct FakeReply {
    int32_t status;
    int32_t payload_kind; /* FakePayloadKind */
    int64_t number;
    const char* text; /* copied */
    bool bare;        /* send the payload alone instead of [status, payload] */
} FakeReply;

/* Operation names: init_app, mount_dmg, detach_dmg, check_auth, get_auth,
 * clean_old_installation, elevated_cp. */
typedef void (*FakeSetReplyFn)(const char* operation, FakeReply reply);
typedef void (*FakeResetFn)(void);
typedef size_t (*FakeEventCountFn)(void);
typedef const char* (*FakeEventFn)(size_t index);
typedef int64_t (*FakeLiveResultsFn)(void);
typedef int64_t (*FakeLiveRecordsFn)(void);
typedef int64_t (*FakeAuthRefcountFn)(int64_t auth_id);
typedef int64_t (*FakeLastInitPortFn)(void);
typedef bool (*FakePostToFn)(int64_t port);
typedef int32_t (*FakeInitReplyStateFn)(void);

void fake_reset(void);
void fake_set_reply(const char* operation, FakeReply reply);
size_t fake_event_count(void);
const char* fake_event(size_t index);
/* Result objects returned by operations and not yet freed (posted ones the fake frees itself). */
int64_t fake_live_results(void);
/* Records made by new_list and not yet taken over by an operation. A "new_list" reply with a
 * status other than 0 makes new_list refuse (answer null) a record of `number` bytes. */
int64_t fake_live_records(void);
/* References held on Authorization #auth_id (the first made is #1); -1 for an unknown id. */
int64_t fake_auth_refcount(int64_t auth_id);
/* The port that the last init_app call was given. */
int64_t fake_last_init_port(void);
/* Posts [0, null] to port through the stored post function; returns what it returned. */
bool fake_post_to(int64_t port);
/* After the last init_app: 0 still pending, 1 posted from another thread and accepted, 2 posted
 * but refused, 3 posted from init_app's own thread. Waits for the posting thread to finish. */
int32_t fake_init_reply_state(void);

#ifdef __cplusplus
}
#endif

#endif /* FAKE_CONTROL_H */
