// Finding and opening the native library, and looking up its entry points.
//
// Contract
// - openNativeLibrary() tries three places in order and stops at the first that opens:
//   1. the development folder's libnative_lib.so (only when a development folder is given);
//   2. native_builder.framework/native_builder below the executable's folder;
//   3. native_lib.framework/native_lib below the executable's folder.
//   Each miss extends a note that ends up in the debug text of the place that opens. When the
//   last place fails too, a LibraryLoadError carries the dynamic loader's error for it.
// - A development file that exists but cannot be opened fails at once with the loader's error.
// - The lookup of an OpenedLibrary fails with a SymbolLookupError ("Failed to lookup symbol ...")
//   and keeps the library open for as long as a copy of it exists.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qm::native {

// Looks up an exported symbol by its full name; throws SymbolLookupError when it is missing.
using SymbolLookup = std::function<void*(const char* symbol)>;

struct OpenedLibrary {
    // How the library was found, e.g. "by open(/x/libnative_lib.so)"; shown when hook-up fails.
    QString debugText;
    SymbolLookup lookup;
};

struct LibraryLocations {
    // The frameworks are looked for here (the folder of the running executable).
    QString executableDir;
    // The development folder; absent in builds without the development lookup.
    std::optional<QString> devDir;
};

// The production places: the running executable's folder and, in development builds, the folder
// named by QM_NATIVE_LIB_DIR or else build/dev-native/ below the current working directory.
LibraryLocations defaultLibraryLocations();

OpenedLibrary openNativeLibrary(const LibraryLocations& where);

// A lookup over a handle from dlopen(); the handle is closed when the last copy is gone.
SymbolLookup symbolLookupIn(std::shared_ptr<void> handle);

}  // namespace qm::native
