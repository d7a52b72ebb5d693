// The table of the native library's entry points (all but the hook-up ones).
//
// Each accessor binds its entry point on first use through the library's lookup and caches it;
// a missing entry point throws SymbolLookupError at every use until a lookup succeeds.
#pragma once

#include "native/bridge/lazy_entry_point.h"
#include "native/bridge/library_loader.h"

#include <native_builder.h>

namespace qm::native {

class NativeLibWire {
public:
    explicit NativeLibWire(SymbolLookup lookup);

    auto wireInitApp() { return initApp_.function(lookup_); }
    auto wireMountDmg() { return mountDmg_.function(lookup_); }
    auto wireDetachDmg() { return detachDmg_.function(lookup_); }
    auto wireCheckAuth() { return checkAuth_.function(lookup_); }
    auto wireGetAuth() { return getAuth_.function(lookup_); }
    auto wireCleanOldInstallation() { return cleanOldInstallation_.function(lookup_); }
    auto wireElevatedCp() { return elevatedCp_.function(lookup_); }
    auto cstNewListPrimU8Strict() { return newListPrimU8Strict_.function(lookup_); }
    auto incrementStrongCountAuthorization() { return incrementAuthorization_.function(lookup_); }
    auto decrementStrongCountAuthorization() { return decrementAuthorization_.function(lookup_); }
    void* decrementStrongCountAuthorizationAddress() {
        return decrementAuthorization_.address(lookup_);
    }

private:
    SymbolLookup lookup_;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_init_app)> initApp_;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_mount_dmg)> mountDmg_;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_detach_dmg)> detachDmg_;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_check_auth)> checkAuth_;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_get_auth)> getAuth_;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_clean_old_installation)>
        cleanOldInstallation_;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_wire_elevated_cp)> elevatedCp_;
    LazyEntryPoint<decltype(bridgegen_quillmere_installer_cst_new_list_prim_u_8_strict)>
        newListPrimU8Strict_;
    LazyEntryPoint<
        decltype(bridgegen_quillmere_installer_native_arc_increment_strong_count_NativeOpaque_stdsyncRwLockAuthorization)>
        incrementAuthorization_;
    LazyEntryPoint<
        decltype(bridgegen_quillmere_installer_native_arc_decrement_strong_count_NativeOpaque_stdsyncRwLockAuthorization)>
        decrementAuthorization_;
};

}  // namespace qm::native
