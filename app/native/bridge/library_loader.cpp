/*
 * Finds and opens the native library, trying up to three places in order: the development folder
 * if one is set, then the primary and the fallback framework beside the executable. The result
 * pairs a debug text, which tells what was opened and what was tried before it, with a lookup
 * function that owns the library handle.
 */
#include "native/bridge/library_loader.h"

#include "native/api/native_errors.h"
#include "settings.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace qm::native {

namespace {

constexpr const char* devLibraryFile = "libnative_lib.so";
constexpr const char* primaryFramework = "native_builder.framework/native_builder";
constexpr const char* fallbackFramework = "native_lib.framework/native_lib";
constexpr const char* devDirVariable = "QM_NATIVE_LIB_DIR";
constexpr const char* devDirBelowWorkingDir = "build/dev-native";

QString lastLoaderError() {
    // dlerror() also clears the error it returns, so it is called once and its result kept.
    const char* error = dlerror();
    return error ? QString::fromLocal8Bit(error) : QStringLiteral("unknown dynamic loader error");
}

// Opens path, or returns nullptr with the loader's error in *error.
std::shared_ptr<void> openFile(const QString& path, QString* error) {
    // RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
    // keeps the library's symbols from resolving those of libraries loaded later.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *error = lastLoaderError();
        return nullptr;
    }
    return std::shared_ptr<void>(handle, [](void* opened) { dlclose(opened); });
}

OpenedLibrary opened(std::shared_ptr<void> handle, const QString& path, const QString& note) {
    // The handle moves into the lookup function, so the library stays open as long as a copy of
    // that function exists.
    return OpenedLibrary{QStringLiteral("by open(") + path + u')' + note,
                         symbolLookupIn(std::move(handle))};
}

}  // namespace

LibraryLocations defaultLibraryLocations() {
    LibraryLocations where{QCoreApplication::applicationDirPath(), std::nullopt};
    if constexpr (settings::devNativeLookup) {
        // A variable that is set but empty counts as unset, and the folder below the working
        // directory is used.
        const QString fromEnvironment = qEnvironmentVariable(devDirVariable);
        where.devDir = fromEnvironment.isEmpty()
                           ? QDir::current().filePath(QString::fromLatin1(devDirBelowWorkingDir))
                           : fromEnvironment;
    }
    return where;
}

OpenedLibrary openNativeLibrary(const LibraryLocations& where) {
    QString note;
    QString error;
    if (where.devDir) {
        const QString path = QDir(*where.devDir).filePath(QString::fromLatin1(devLibraryFile));
        // Only a missing file lets the search go on; one that exists but does not load ends it
        // with an error.
        if (!QFileInfo::exists(path)) {
            note =
                QStringLiteral("(after trying ") + path + QStringLiteral(" but it does not exist)");
        } else if (auto handle = openFile(path, &error)) {
            return opened(std::move(handle), path, QString());
        } else {
            throw LibraryLoadError(error);
        }
    }

    const QDir executableDir(where.executableDir);
    const QString primary = executableDir.filePath(QString::fromLatin1(primaryFramework));
    if (auto handle = openFile(primary, &error)) {
        return opened(std::move(handle), primary, note);
    }
    // Appended to any earlier note, so a library opened from the fallback reports each place that
    // failed before it.
    note += QStringLiteral(" (after trying ") + primary + QStringLiteral(" but has error ") +
            error + u')';

    const QString fallback = executableDir.filePath(QString::fromLatin1(fallbackFramework));
    if (auto handle = openFile(fallback, &error)) {
        return opened(std::move(handle), fallback, note);
    }
    // The second openFile() has overwritten error, so this text is the fallback's; the primary's
    // error was kept only in note.
    throw LibraryLoadError(error);
}

SymbolLookup symbolLookupIn(std::shared_ptr<void> handle) {
    return [handle = std::move(handle)](const char* symbol) -> void* {
        dlerror();  // clear any stale error so that the one below belongs to this lookup
        void* address = dlsym(handle.get(), symbol);
        // A null address counts as a failed lookup, so callers get a usable address or an
        // exception.
        if (address == nullptr) {
            throw SymbolLookupError(QStringLiteral("Failed to lookup symbol '%1': %2")
                                        .arg(QString::fromLatin1(symbol), lastLoaderError()));
        }
        return address;
    };
}

}  // namespace qm::native
