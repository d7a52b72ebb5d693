// Running calls into the native library.
//
// Contract
// - executeSync(): runs the task's call on the calling thread, converts the returned result
//   object, decodes it with the codec and frees the result object exactly once, whether decoding
//   succeeded or not. A failure of the call itself that is not one of the binding's own kinds
//   (NativeError, NativePanic, DisposedHandleError) becomes a NativePanic carrying
//   "EXECUTE_SYNC_ABORT " + the failure's text + " " + the call site.
// - executeAsync(): opens a reply port, passes its id to the call and completes with the decoded
//   message that the library posts to it. Failures of the call pass on unchanged.
#pragma once

#include "native/bridge/codec.h"
#include "native/bridge/reply_ports.h"

#include <native_builder.h>

#include <QCoro/QCoroTask>
#include <QScopeGuard>
#include <functional>
#include <source_location>

namespace qm::native {

template <typename T>
struct SyncCallTask {
    // Encodes the arguments and calls the entry point; returns the result object.
    std::function<NbResultObject*()> call;
    Codec<T> codec;
    std::function<void(NbResultObject*)> releaseResult;
};

template <typename T>
struct AsyncCallTask {
    // Encodes the arguments and calls the entry point with the reply port's id.
    std::function<void(int64_t port)> call;
    Codec<T> codec;
};

// Runs call, turning foreign failures into the EXECUTE_SYNC_ABORT NativePanic.
NbResultObject* callEntryPoint(const std::function<NbResultObject*()>& call,
                               std::source_location site);

template <typename T>
T executeSync(const SyncCallTask<T>& task,
              std::source_location site = std::source_location::current()) {
    NbResultObject* const result = callEntryPoint(task.call, site);
    const auto release = qScopeGuard([&task, result] { task.releaseResult(result); });
    return decodeResult(NativeValue::fromResultObject(result), task.codec);
}

template <typename T>
QCoro::Task<T> executeAsync(AsyncCallTask<T> task) {
    ReplyPort port = ReplyPorts::instance().open();
    task.call(port.id());
    const NativeValue message = co_await port.message();
    if constexpr (std::is_void_v<T>) {
        decodeResult(message, task.codec);
    } else {
        co_return decodeResult(message, task.codec);
    }
}

}  // namespace qm::native
