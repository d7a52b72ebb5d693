// NativeLib: the entry object of the native library binding.
//
// Contract
// - One shared instance(). It is not initialised until init() has opened the library and hooked
//   it up; from then on it stays initialised, even when the library's initialiser fails.
// - init() opens the library (see library_loader.h), hooks it up, stores the state and then
//   awaits the library's initApp reply. A second init() fails with InitializedTwiceError.
// - api() fails with NotInitializedError before the state is stored.
#pragma once

#include "native/bridge/host_binding.h"
#include "native/bridge/library_loader.h"
#include "native/bridge/native_lib_api.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace qm::native {

class NativeLib {
public:
    using LibraryOpener = std::function<OpenedLibrary()>;

    static NativeLib& instance();

    // Opens the library at its production places.
    QCoro::Task<> init();
    // Opens the library with open(), e.g. at other places.
    QCoro::Task<> init(LibraryOpener open);

    bool isInitialized() const { return _state.has_value(); }
    NativeLibApi& api() const;

    // Test-only: replaces the shared instance by a fresh, uninitialised one. Handles made
    // earlier stay valid; the old binding's library stays open while they exist.
    static void resetInstanceForTesting();

private:
    struct State {
        std::shared_ptr<HostBinding> hostBinding;
        std::unique_ptr<NativeLibApi> api;
    };

    std::optional<State> _state;
};

}  // namespace qm::native
