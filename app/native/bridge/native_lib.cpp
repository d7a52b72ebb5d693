/*
 * Opens the native library, builds the binding objects on top of it in dependency order and
 * publishes them together as one state. Callers share one instance, made on first use, which tests
 * can swap for a new one.
 */
#include "native/bridge/native_lib.h"

#include "native/api/native_errors.h"
#include "native/bridge/native_lib_api_impl.h"
#include "native/bridge/native_lib_wire.h"

namespace qm::native {

namespace {

std::unique_ptr<NativeLib>& sharedInstance() {
    static std::unique_ptr<NativeLib> instance = std::make_unique<NativeLib>();
    return instance;
}

OpenedLibrary openAtProductionPlaces() {
    return openNativeLibrary(defaultLibraryLocations());
}

}  // namespace

NativeLib& NativeLib::instance() {
    return *sharedInstance();
}

void NativeLib::resetInstanceForTesting() {
    sharedInstance() = std::make_unique<NativeLib>();
}

QCoro::Task<> NativeLib::init() {
    return init(openAtProductionPlaces);
}

QCoro::Task<> NativeLib::init(LibraryOpener open) {
    if (_state) {
        throw InitializedTwiceError();
    }
    auto hostBinding = std::make_shared<HostBinding>(open());
    auto wire = std::make_shared<NativeLibWire>(hostBinding->lookup());
    auto api = std::make_unique<NativeLibApiImpl>(hostBinding, std::move(wire));
    hostBinding->hookUp();
    // Stored only after hookUp() has returned, so an exception from opening or hooking up leaves
    // this object uninitialised and init() can be called again.
    _state = State{std::move(hostBinding), std::move(api)};

    co_await _state->api->initApp();
}

NativeLibApi& NativeLib::api() const {
    if (!_state) {
        throw NotInitializedError();
    }
    return *_state->api;
}

}  // namespace qm::native
