// The hook-up between the host (this binding) and an opened native library.
//
// Contract
// - hookUp() hands the library the post function of ReplyPorts (native_builder_store_post_object)
//   and the host API data (native_builder_init_host_api, whose result is ignored), then binds
//   native_builder_free_result.
// - When the first hook-up entry point is missing, hookUp() throws a HookUpError whose text is,
//   line by line: the lookup error, a hint that the library was probably not loaded correctly,
//   "Debug information of the external library: " + the debug text, and "Original stack trace: "
//   + the call site. Every other failure passes on unchanged.
// - freeResult() gives a result object back to the library; valid only after hookUp().
#pragma once

#include "native/bridge/library_loader.h"

#include <native_builder.h>

#include <source_location>

namespace qm::native {

class HostBinding {
public:
    explicit HostBinding(OpenedLibrary library) : _library(std::move(library)) {}

    void hookUp(std::source_location site = std::source_location::current());

    void freeResult(NbResultObject* result) const noexcept;

    const QString& debugText() const { return _library.debugText; }
    const SymbolLookup& lookup() const { return _library.lookup; }

private:
    OpenedLibrary _library;
    void (*_freeResult)(NbResultObject*) = nullptr;
};

}  // namespace qm::native
