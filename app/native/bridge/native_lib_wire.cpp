#include "native/bridge/native_lib_wire.h"

namespace qm::native {

namespace {
std::string entryPoint(const char* suffix) {
    return std::string("bridgegen_quillmere_installer_") + suffix;
}
}  // namespace

NativeLibWire::NativeLibWire(SymbolLookup lookup)
    : lookup_(std::move(lookup)),
      initApp_(entryPoint("wire_init_app")),
      mountDmg_(entryPoint("wire_mount_dmg")),
      detachDmg_(entryPoint("wire_detach_dmg")),
      checkAuth_(entryPoint("wire_check_auth")),
      getAuth_(entryPoint("wire_get_auth")),
      cleanOldInstallation_(entryPoint("wire_clean_old_installation")),
      elevatedCp_(entryPoint("wire_elevated_cp")),
      newListPrimU8Strict_(entryPoint("cst_new_list_prim_u_8_strict")),
      incrementAuthorization_(
          entryPoint("native_arc_increment_strong_count_NativeOpaque_stdsyncRwLockAuthorization")),
      decrementAuthorization_(
          entryPoint("native_arc_decrement_strong_count_NativeOpaque_stdsyncRwLockAuthorization")) {
}

}  // namespace qm::native
