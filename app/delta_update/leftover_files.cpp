/*
 * Compares what an interrupted run left on disk with the new bundle's entries by file type and
 * size alone, and sorts the paths into whole and begun files. A leftover without the bundle folder
 * gives an empty result with an invalid root, which is no error.
 */
#include "delta_update/leftover_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>

#include "base/open_beneath.h"

namespace qm::delta {

LeftoverFiles findLeftoverFiles(int leftoverFd, const QString& bundleName,
                                const std::vector<codesign::ManifestEntry>& entries,
                                const std::map<std::string, IndexedRange>& fileData) {
    LeftoverFiles found;
    found.root = UniqueFd(openBeneath(leftoverFd, QFile::encodeName(bundleName).toStdString(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!found.root.valid()) {
        return found;
    }
    for (const codesign::ManifestEntry& entry : entries) {
        const auto data = fileData.find(entry.path);
        if (entry.kind != codesign::EntryKind::File || data == fileData.end() ||
            data->second.size == 0) {
            continue;
        }
        // Without blocking: a FIFO in a file's place is looked at, never read from.
        const UniqueFd file(
            openBeneath(found.root.get(), entry.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_size == 0) {
            continue;
        }
        // With an indexed size of 1000, a file of 1000 bytes is a candidate and one of 400 is
        // partial; one of 1200 goes into neither set, as it can't be the start of the file.
        if (status.st_size == data->second.size) {
            found.candidates.insert(entry.path);
        } else if (status.st_size < data->second.size) {
            found.partial.insert(entry.path);
        }
    }
    return found;
}

}  // namespace qm::delta
