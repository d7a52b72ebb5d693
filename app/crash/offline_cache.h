// The folder where events that found no server wait for the next start, one envelope file per
// event, and where the signal handler leaves the report of a crash.
//
// Contract
// - open() holds one descriptor for the folder, opened as crash/cache_folder.h says: every
//   parent is this user's or root's and closed to others, missing ones are made with mode 0700,
//   and the folder itself is a real directory of this user's with owner rwx (group and other
//   bits are taken off). Anything else is refused with the reason.
// - Every later step works through that descriptor (openat, renameat, unlinkat, fdopendir), so a
//   path changed after open() cannot lead it anywhere else. Files are opened with O_NOFOLLOW and
//   O_NONBLOCK, and only regular files of this user's are read: a symlink, a FIFO or a device
//   named like an envelope is never followed and never blocks.
// - store() writes to a temporary name and renames, so a reader never sees half a file; it keeps
//   at most maxFiles files and maxBytes bytes, removing the oldest first. A failed write (full
//   disk, say) leaves nothing behind and is reported by the return value, never thrown.
// - storedFiles() lists the envelopes oldest first; any other entry of the folder but a folder
//   (a foreign file, a symlink, a FIFO, a write that never finished) is removed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

#include "base/unique_fd.h"

namespace qm::crash {

class OfflineCache {
public:
    static constexpr int maxFiles = 30;
    static constexpr qint64 maxBytes = 2 * 1024 * 1024;

    // The cache at path, or nullptr with why set to the reason it was refused.
    static std::unique_ptr<OfflineCache> open(const QString& path, QString* why);

    // $XDG_CACHE_HOME/com.quillmere.qminstaller/sentry, or below $HOME/.cache when
    // XDG_CACHE_HOME is unset or not absolute. Empty when neither is known.
    static QString defaultPath();

    OfflineCache(const OfflineCache&) = delete;
    OfflineCache& operator=(const OfflineCache&) = delete;

    const QString& path() const { return _path; }
    // The folder's descriptor, for the signal handler to keep a copy of.
    int folder() const { return _folder.get(); }

    // Stores one envelope under its event id; false when it could not be written.
    bool store(const QString& eventId, const QByteArray& envelope);

    // The names of the stored envelope files, oldest first, after trimming the folder to its
    // bounds and removing leftovers of interrupted writes and entries that are not envelopes.
    QStringList storedFiles();

    // The bytes of the file of that name, or nothing when it is not an envelope name, not a
    // regular file of this user's, cannot be read or is larger than maxBytes.
    std::optional<QByteArray> read(const QString& name) const;

    // Removes the entry of that name from the folder (a name with a slash is ignored).
    void remove(const QString& name);

    // "<time of writing in ns since the epoch, 16 hex digits>-<event id>.envelope": the names
    // sort in the order the files were written. The signal handler writes the same form.
    static QString envelopeFileName(quint64 nanoseconds, const QString& eventId);

private:
    struct StoredFile {
        QString name;
        qint64 size;
    };

    OfflineCache(QString path, UniqueFd folder)
        : _path(std::move(path)), _folder(std::move(folder)) {}
    // The envelope files, oldest first; removes whatever else is in the folder.
    QList<StoredFile> scan();
    // Removes the oldest files until at most maxCount and maxTotal bytes are left; the rest.
    QList<StoredFile> trimTo(int maxCount, qint64 maxTotal);

    QString _path;
    UniqueFd _folder;
};

}  // namespace qm::crash
