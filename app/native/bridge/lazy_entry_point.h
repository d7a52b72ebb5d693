// One entry point of an opened library, bound on first use.
//
// The address is looked up the first time it is needed and cached; a failed lookup is not
// remembered, so the next use looks it up again. The callable is the address taken as a C
// function of the given signature.
#pragma once

#include "native/bridge/library_loader.h"

#include <string>

namespace qm::native {

template <typename Signature>
class LazyEntryPoint;

template <typename Result, typename... Args>
class LazyEntryPoint<Result(Args...)> {
public:
    using Function = Result (*)(Args...);

    explicit LazyEntryPoint(std::string symbol) : symbol_(std::move(symbol)) {}

    void* address(const SymbolLookup& lookup) {
        if (address_ == nullptr) {
            address_ = lookup(symbol_.c_str());
        }
        return address_;
    }

    Function function(const SymbolLookup& lookup) {
        if (function_ == nullptr) {
            function_ = reinterpret_cast<Function>(address(lookup));
        }
        return function_;
    }

private:
    std::string symbol_;
    void* address_ = nullptr;
    Function function_ = nullptr;
};

}  // namespace qm::native
