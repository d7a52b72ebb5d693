// The folder where events that found no server wait for the next start, one envelope file per
// event, and where the signal handler leaves the report of a crash.
//
// Contract
// - open() accepts only a real directory owned by this user with owner rwx; it creates a missing
//   folder (and its parents) with mode 0700 and takes group and other bits off an existing one.
//   A symlink, another owner or a folder without write access is refused with the reason.
// - store() writes to a temporary name and renames, so a reader never sees half a file; it keeps
//   at most maxFiles files and maxBytes bytes, removing the oldest first. A failed write (full
//   disk, say) leaves nothing behind and is reported by the return value, never thrown.
// - storedFiles() lists the envelopes oldest first; anything else in the folder that looks like
//   ours but is not an envelope file is removed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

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

    const QString& path() const { return path_; }

    // Stores one envelope under its event id; false when it could not be written.
    bool store(const QString& eventId, const QByteArray& envelope);

    // The stored envelope files, oldest first, after trimming the folder to its bounds and
    // removing leftovers of interrupted writes and files that are not envelopes.
    QStringList storedFiles();

    // The file's bytes, or nothing when it cannot be read or is larger than maxBytes.
    std::optional<QByteArray> read(const QString& file) const;

    void remove(const QString& file);

    // "<time of writing in ns since the epoch, 16 hex digits>-<event id>.envelope": the names
    // sort in the order the files were written. The signal handler writes the same form.
    static QString envelopeFileName(quint64 nanoseconds, const QString& eventId);

private:
    struct StoredFile {
        QString path;
        qint64 size;
    };

    explicit OfflineCache(QString path) : path_(std::move(path)) {}
    // The envelope files, oldest first; removes whatever else is in the folder.
    QList<StoredFile> scan();
    // Removes the oldest files until at most maxCount and maxTotal bytes are left; the rest.
    QList<StoredFile> trimTo(int maxCount, qint64 maxTotal);

    QString path_;
};

}  // namespace qm::crash
