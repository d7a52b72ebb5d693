// The table of the native library's entry points (all but the hook-up ones).
//
// Each accessor binds its entry point on first use through the library's lookup and caches it;
// a missing entry point throws SymbolLookupError at every use until a lookup succeeds.
#pragma once

#include "native/bridge/lazy_entry_point.h"
#include "native/bridge/library_loader.h"

#include <native_builder.h>

namespace qm::native {

// The function types come from the declarations in native_builder.h, so a changed signature there
// reaches the callers at compile time. The symbol names are plain text in the constructor and have
// to be kept in step by hand.
class NativeLibWire {
public:
    explicit NativeLibWire(SymbolLookup lookup);

    // The accessors return the bound function without calling it: in wireInitApp()(port) the first
    // parentheses bind and the second call.
    auto wireInitApp() { return _initApp.function(_lookup); }
    auto wireMountDmg() { return _mountDmg.function(_lookup); }
    auto wireDetachDmg() { return _detachDmg.function(_lookup); }
    auto wireCheckAuth() { return _checkAuth.function(_lookup); }
    auto wireGetAuth() { return _getAuth.function(_lookup); }
    auto wireCleanOldInstallation() { return _cleanOldInstallation.function(_lookup); }
    auto wireElevatedCp() { return _elevatedCp.function(_lookup); }
    auto cstNewListPrimU8Strict() { return _newListPrimU8Strict.function(_lookup); }
    auto incrementStrongCountAuthorization() { return _incrementAuthorization.function(_lookup); }
    auto decrementStrongCountAuthorization() { return _decrementAuthorization.function(_lookup); }
    // Gives the decrement function as an untyped address, which ReferenceKind keeps and casts back
    // to a function before its first release.
    void* decrementStrongCountAuthorizationAddress() {
        return _decrementAuthorization.address(_lookup);
    }

private:
    // Passed to the entry point on each access. Holding it also keeps the library open, so
    // functions already bound stay callable while this object lives.
    SymbolLookup _lookup;
    // Each field binds on its own, so a missing symbol affects only the operations that use it.
    // decltype does not evaluate the function's name, so the program need not link against the
    // library.
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_init_app)> _initApp;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_mount_dmg)> _mountDmg;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_detach_dmg)> _detachDmg;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_check_auth)> _checkAuth;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_get_auth)> _getAuth;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_clean_old_installation)>
        _cleanOldInstallation;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_elevated_cp)> _elevatedCp;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_cst_new_list_prim_u_8_strict)>
        _newListPrimU8Strict;
    LazyEntryPoint<
        decltype(bridgegen_quillmere_installer_native_arc_increment_strong_count_NativeOpaque_stdsyncRwLockAuthorization)>
        _incrementAuthorization;
    LazyEntryPoint<
        decltype(bridgegen_quillmere_installer_native_arc_decrement_strong_count_NativeOpaque_stdsyncRwLockAuthorization)>
        _decrementAuthorization;
};

}  // namespace qm::native
