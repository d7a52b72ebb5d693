/*
 * Gives each lazy entry point its full symbol name; nothing is looked up here, so a missing symbol
 * does not make construction fail.
 */
#include "native/bridge/native_lib_wire.h"

namespace qm::native {

namespace {
// "wire_init_app" becomes "bridgegen_quillmere_installer_wire_init_app". The name must match the
// function in the field's decltype, because the compiler cannot check the text.
std::string entryPoint(const char* suffix) {
    return std::string("bridgegen_quillmere_installer_") + suffix;
}
}  // namespace

NativeLibWire::NativeLibWire(SymbolLookup lookup)
    : _lookup(std::move(lookup)),
      _initApp(entryPoint("wire_init_app")),
      _mountDmg(entryPoint("wire_mount_dmg")),
      _detachDmg(entryPoint("wire_detach_dmg")),
      _checkAuth(entryPoint("wire_check_auth")),
      _getAuth(entryPoint("wire_get_auth")),
      _cleanOldInstallation(entryPoint("wire_clean_old_installation")),
      _elevatedCp(entryPoint("wire_elevated_cp")),
      _newListPrimU8Strict(entryPoint("cst_new_list_prim_u_8_strict")),
      _incrementAuthorization(
          entryPoint("native_arc_increment_strong_count_NativeOpaque_stdsyncRwLockAuthorization")),
      _decrementAuthorization(
          entryPoint("native_arc_decrement_strong_count_NativeOpaque_stdsyncRwLockAuthorization")) {
}

}  // namespace qm::native
