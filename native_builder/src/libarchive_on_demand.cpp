// libarchive, loaded at the first call of one of its functions rather than with this library.
// Linked directly, it and the libraries it needs (nettle, acl, bz2, libxml2) were mapped and
// bound (eagerly: they are built with BIND_NOW) whenever the installer bound this library at its
// start, though only an image's extraction uses them.
//
// Each libarchive function the library calls is defined here under its own name, so that the
// code calling it stays as it is; like everything of this library but its C entry points, the
// definitions stay inside it (exports.map) and never stand in for libarchive's own calls. Each
// resolves the real function from libarchive.so.13 on its first call, and throws NativeFailure
// when libarchive or the function is missing, which the entry point reports as its failure.
#include <dlfcn.h>

#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "native_failure.h"

namespace qm::native {
namespace {

void* libarchive() {
    // Local: its symbols never stand in for another library's. Never unloaded.
    static void* const library = ::dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        throw NativeFailure(std::string("libarchive could not be loaded: ") +
                            (error != nullptr ? error : "no reason given"));
    }
    return library;
}

template <typename Function>
Function resolve(const char* name) {
    auto* function = reinterpret_cast<Function>(::dlsym(libarchive(), name));
    if (function == nullptr) {
        throw NativeFailure(std::string("libarchive has no function ") + name);
    }
    return function;
}

}  // namespace
}  // namespace qm::native

// Defines name(parameters) to call libarchive's name with arguments, resolved once.
#define QM_FROM_LIBARCHIVE(result, name, parameters, arguments)               \
    result name parameters {                                                  \
        static const auto real = qm::native::resolve<decltype(&name)>(#name); \
        return real arguments;                                                \
    }

extern "C" {

QM_FROM_LIBARCHIVE(__LA_MODE_T, archive_entry_filetype, (struct archive_entry * entry), (entry))
QM_FROM_LIBARCHIVE(const char*, archive_entry_hardlink, (struct archive_entry * entry), (entry))
QM_FROM_LIBARCHIVE(const char*, archive_entry_pathname, (struct archive_entry * entry), (entry))
QM_FROM_LIBARCHIVE(__LA_MODE_T, archive_entry_perm, (struct archive_entry * entry), (entry))
QM_FROM_LIBARCHIVE(void, archive_entry_set_hardlink,
                   (struct archive_entry * entry, const char* target), (entry, target))
QM_FROM_LIBARCHIVE(void, archive_entry_set_pathname,
                   (struct archive_entry * entry, const char* path), (entry, path))
QM_FROM_LIBARCHIVE(void, archive_entry_set_perm, (struct archive_entry * entry, __LA_MODE_T mode),
                   (entry, mode))
QM_FROM_LIBARCHIVE(la_int64_t, archive_entry_size, (struct archive_entry * entry), (entry))
QM_FROM_LIBARCHIVE(const char*, archive_entry_symlink, (struct archive_entry * entry), (entry))
QM_FROM_LIBARCHIVE(const char*, archive_error_string, (struct archive * archive), (archive))
QM_FROM_LIBARCHIVE(int, archive_read_data_block,
                   (struct archive * archive, const void** block, size_t* size, la_int64_t* offset),
                   (archive, block, size, offset))
QM_FROM_LIBARCHIVE(int, archive_read_free, (struct archive * archive), (archive))
QM_FROM_LIBARCHIVE(struct archive*, archive_read_new, (void), ())
QM_FROM_LIBARCHIVE(int, archive_read_next_header,
                   (struct archive * archive, struct archive_entry** entry), (archive, entry))
QM_FROM_LIBARCHIVE(int, archive_read_open_fd, (struct archive * archive, int fd, size_t blockSize),
                   (archive, fd, blockSize))
QM_FROM_LIBARCHIVE(int, archive_read_support_format_iso9660, (struct archive * archive), (archive))
QM_FROM_LIBARCHIVE(int, archive_read_support_format_tar, (struct archive * archive), (archive))
QM_FROM_LIBARCHIVE(int, archive_read_support_format_zip, (struct archive * archive), (archive))
QM_FROM_LIBARCHIVE(int, archive_write_close, (struct archive * archive), (archive))
QM_FROM_LIBARCHIVE(la_ssize_t, archive_write_data_block,
                   (struct archive * archive, const void* block, size_t size, la_int64_t offset),
                   (archive, block, size, offset))
QM_FROM_LIBARCHIVE(int, archive_write_disk_set_options, (struct archive * archive, int flags),
                   (archive, flags))
QM_FROM_LIBARCHIVE(struct archive*, archive_write_disk_new, (void), ())
QM_FROM_LIBARCHIVE(int, archive_write_finish_entry, (struct archive * archive), (archive))
QM_FROM_LIBARCHIVE(int, archive_write_free, (struct archive * archive), (archive))
QM_FROM_LIBARCHIVE(int, archive_write_header,
                   (struct archive * archive, struct archive_entry* entry), (archive, entry))

}  // extern "C"
