/*
 * Keeps envelopes as files in one folder and holds that folder to its limits. No index is kept in
 * memory: scan() reads the folder afresh and deletes what does not belong, and trimTo() builds on
 * it to evict the oldest envelopes. Both store() and storedFiles() go through trimTo(), so even
 * listing can delete files. The names storedFiles() returns are what read() and remove() take, but
 * another process may have removed such a file in the meantime.
 */
#include "crash/offline_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>

#include "base/folder_listing.h"
#include "base/unique_fd.h"
#include "crash/cache_folder.h"

namespace qm::crash {
namespace {

// A half-written file younger than this may belong to another installer writing right now.
constexpr qint64 staleTemporaryNs = 60'000'000'000;

const QRegularExpression& envelopeName() {
    // Compiled once, on the first call. Only lowercase hex digits match, so store() turns away an
    // event id in capitals or with dashes.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{16}-[0-9a-f]{32}\\.envelope$"));
    return pattern;
}

qint64 nanosecondsOf(const timespec& time) {
    return static_cast<qint64>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A name that stays inside the folder.
bool isEntryName(const QByteArray& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write() may take only part of the bytes, so each round goes on from where the last one
    // stopped; empty input succeeds without a call.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of nothing counts as a failure too, or the loop could spin forever.
        if (written <= 0) {
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

}  // namespace

QString OfflineCache::defaultPath() {
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    // An unset variable reads as an empty string, which is not absolute, so one test covers both
    // unset and relative values.
    if (!QDir::isAbsolutePath(base)) {
        const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
        if (!QDir::isAbsolutePath(home)) {
            return {};
        }
        base = home + QStringLiteral("/.cache");
    }
    return base + QStringLiteral("/com.quillmere.qminstaller/sentry");
}

std::unique_ptr<OfflineCache> OfflineCache::open(const QString& path, QString* why) {
    std::string reason;
    UniqueFd folder(openCacheFolder(QFile::encodeName(path).toStdString(), &reason));
    if (!folder.valid()) {
        if (why != nullptr) {
            *why = QStringLiteral("the cache folder %1 is refused: %2")
                       .arg(path, QString::fromLocal8Bit(reason.c_str()));
        }
        return nullptr;
    }
    return std::unique_ptr<OfflineCache>(
        new OfflineCache(QDir::cleanPath(path), std::move(folder)));
}

QString OfflineCache::envelopeFileName(quint64 nanoseconds, const QString& eventId) {
    // Zero padding makes text order equal numeric order: 1000000000 ns, one second after the
    // epoch, gives 000000003b9aca00.
    return QStringLiteral("%1-%2.envelope").arg(nanoseconds, 16, 16, QChar(u'0')).arg(eventId);
}

bool OfflineCache::store(const QString& eventId, const QByteArray& envelope) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const QString name = envelopeFileName(
        static_cast<quint64>(now.tv_sec) * 1'000'000'000ULL + static_cast<quint64>(now.tv_nsec),
        eventId);
    // Checked before trimming: an oversized envelope would leave a negative byte budget, and
    // trimTo() would empty the folder for a file that cannot be kept.
    if (envelope.size() > maxBytes || !envelopeName().match(name).hasMatch()) {
        return false;
    }
    // Room is made before writing: with 30 envelopes stored the oldest goes and 29 stay, and a 1.5
    // MiB envelope leaves at most 0.5 MiB to the others.
    trimTo(maxFiles - 1, maxBytes - envelope.size());
    const QByteArray final = QFile::encodeName(name);
    const QByteArray temporary = "." + final + ".tmp";
    const int fd =
        ::openat(_folder.get(), temporary.constData(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, envelope);
    // A statement of its own, so the descriptor is released even after a failed write; close() may
    // also be the call that reports a write error.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed ||
        ::renameat(_folder.get(), temporary.constData(), _folder.get(), final.constData()) != 0) {
        ::unlinkat(_folder.get(), temporary.constData(), 0);
        return false;
    }
    return true;
}

QStringList OfflineCache::storedFiles() {
    QStringList paths;
    for (const StoredFile& file : trimTo(maxFiles, maxBytes)) {
        paths.append(file.name);
    }
    return paths;
}

QList<OfflineCache::StoredFile> OfflineCache::scan() {
    QList<StoredFile> files;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // What cannot be listed is taken as empty: the cache only holds reports not yet sent.
    for (const FolderEntry& entry : listFolder(_folder.get()).entries) {
        const QByteArray name = QByteArray::fromStdString(entry.name);
        struct stat info {};
        if (!isEntryName(name) ||
            ::fstatat(_folder.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(info.st_mode)) {
            continue;
        }
        // A temporary name starts with a dot, so it never passes as an envelope. One of this
        // user's stays while young: 59 s after its last change it is kept, at 61 s it goes.
        const bool ownFile = S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
        const QString text = QFile::decodeName(name);
        if (ownFile && envelopeName().match(text).hasMatch()) {
            files.append({text, info.st_size});
        } else if (!ownFile || !name.endsWith(".tmp") ||
                   nanosecondsOf(now) - nanosecondsOf(info.st_mtim) > staleTemporaryNs) {
            // Not ours, or a write that never finished.
            ::unlinkat(_folder.get(), name.constData(), 0);
        }
    }
    // The names begin with the time of writing, so their order is the age order.
    std::sort(files.begin(), files.end(),
              [](const StoredFile& a, const StoredFile& b) { return a.name < b.name; });
    return files;
}

QList<OfflineCache::StoredFile> OfflineCache::trimTo(int maxCount, qint64 maxTotal) {
    QList<StoredFile> files = scan();
    qint64 total = 0;
    for (const StoredFile& file : files) {
        total += file.size;
    }
    while (!files.isEmpty() &&
           (files.size() > std::max(maxCount, 0) || total > std::max<qint64>(maxTotal, 0))) {
        // The name and size are taken from the entry before removeFirst() destroys it. The total
        // drops whether or not the unlink succeeded, so the loop ends.
        remove(files.first().name);
        total -= files.first().size;
        files.removeFirst();
    }
    return files;
}

std::optional<QByteArray> OfflineCache::read(const QString& name) const {
    if (!envelopeName().match(name).hasMatch()) {
        return std::nullopt;
    }
    const UniqueFd file(::openat(_folder.get(), QFile::encodeName(name).constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<QByteArray> bytes;
    if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        info.st_size <= maxBytes) {
        // A 10-byte file gets an 11-byte buffer: reading to its end leaves used at 10, while 11
        // means that more arrived after fstat().
        QByteArray buffer(static_cast<qsizetype>(info.st_size) + 1, Qt::Uninitialized);
        qsizetype used = 0;
        for (;;) {
            const ssize_t n =
                ::read(file.get(), buffer.data() + used, static_cast<size_t>(buffer.size() - used));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // used grows only when n is positive, and a full buffer ends the loop before a read of
            // zero bytes is asked for.
            if (n <= 0 || (used += n) == buffer.size()) {
                break;
            }
        }
        // One byte more than the size it had: it grew while being read, so it is not whole.
        if (used <= info.st_size) {
            buffer.truncate(used);
            bytes = std::move(buffer);
        }
    }
    return bytes;
}

void OfflineCache::remove(const QString& name) {
    const QByteArray native = QFile::encodeName(name);
    if (isEntryName(native)) {
        ::unlinkat(_folder.get(), native.constData(), 0);
    }
}

}  // namespace qm::crash
