// The host's hook-up: its post function, its API data, and the asynchronous reply of init_app.
#pragma once

#include <cstdint>

#include "native_builder.h"

namespace qm::native {

void storePostFunction(NbPostObjectFn post);

// 0 when data is an NbHostApi of this version and at least this size, -1 otherwise.
intptr_t checkHostApi(const void* data);

// Posts [0, null] to port from a thread of the library's own, through the stored post
// function. Without a stored post function there is no way to reply, and nothing is posted.
void replyReadyAsync(int64_t port);

}  // namespace qm::native
