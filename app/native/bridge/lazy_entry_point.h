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

    explicit LazyEntryPoint(std::string symbol) : _symbol(std::move(symbol)) {}

    void* address(const SymbolLookup& lookup) {
        if (_address == nullptr) {
            _address = lookup(_symbol.c_str());
        }
        return _address;
    }

    Function function(const SymbolLookup& lookup) {
        if (_function == nullptr) {
            _function = reinterpret_cast<Function>(address(lookup));
        }
        return _function;
    }

private:
    std::string _symbol;
    void* _address = nullptr;
    Function _function = nullptr;
};

}  // namespace qm::native
