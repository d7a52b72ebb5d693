#include "crash/offline_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qm::crash {
namespace {

// A half-written file younger than this may belong to another installer writing right now.
constexpr qint64 staleTemporaryMs = 60'000;

const QRegularExpression& envelopeName() {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{16}-[0-9a-f]{32}\\.envelope$"));
    return pattern;
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Creates path and its missing parents, each with mode 0700.
bool makePrivatePath(const QString& path) {
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    for (qsizetype slash = native.indexOf('/', 1); slash != -1;
         slash = native.indexOf('/', slash + 1)) {
        const QByteArray parent = native.left(slash);
        if (::mkdir(parent.constData(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return ::mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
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
    const auto refuse = [&](const QString& reason) {
        if (why != nullptr) {
            *why = QStringLiteral("the cache folder %1 is refused: %2").arg(path, reason);
        }
        return nullptr;
    };
    if (!QDir::isAbsolutePath(path)) {
        return refuse(QStringLiteral("it is not an absolute path"));
    }
    if (!makePrivatePath(path)) {
        return refuse(QStringLiteral("it cannot be created (%1)").arg(systemError()));
    }
    const QByteArray native = QFile::encodeName(path);
    // Opened without following a symlink, so that the checks below are about this very folder.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return refuse(errno == ELOOP || errno == ENOTDIR
                          ? QStringLiteral("it is a symlink or not a directory")
                          : QStringLiteral("it cannot be opened (%1)").arg(systemError()));
    }
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    QString problem;
    if (!statted) {
        problem = QStringLiteral("it cannot be examined (%1)").arg(systemError());
    } else if (info.st_uid != ::geteuid()) {
        problem = QStringLiteral("it belongs to another user (uid %1)").arg(info.st_uid);
    } else if ((info.st_mode & S_IRWXU) != S_IRWXU ||
               ::faccessat(AT_FDCWD, native.constData(), R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
        problem = QStringLiteral("it is not writable");
    } else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        problem = QStringLiteral("its mode cannot be made 0700 (%1)").arg(systemError());
    }
    ::close(fd);
    if (!problem.isEmpty()) {
        return refuse(problem);
    }
    return std::unique_ptr<OfflineCache>(new OfflineCache(QDir::cleanPath(path)));
}

QString OfflineCache::envelopeFileName(quint64 nanoseconds, const QString& eventId) {
    return QStringLiteral("%1-%2.envelope").arg(nanoseconds, 16, 16, QChar(u'0')).arg(eventId);
}

bool OfflineCache::store(const QString& eventId, const QByteArray& envelope) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const QString name = envelopeFileName(
        static_cast<quint64>(now.tv_sec) * 1'000'000'000ULL + static_cast<quint64>(now.tv_nsec),
        eventId);
    if (envelope.size() > maxBytes || !envelopeName().match(name).hasMatch()) {
        return false;
    }
    trimTo(maxFiles - 1, maxBytes - envelope.size());
    const QByteArray temporary = QFile::encodeName(path_ + QStringLiteral("/.") + name + ".tmp");
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, envelope);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed ||
        ::rename(temporary.constData(), QFile::encodeName(path_ + u'/' + name).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

QStringList OfflineCache::storedFiles() {
    QStringList paths;
    for (const StoredFile& file : trimTo(maxFiles, maxBytes)) {
        paths.append(file.path);
    }
    return paths;
}

QList<OfflineCache::StoredFile> OfflineCache::scan() {
    QList<StoredFile> files;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList entries =
        QDir(path_).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (envelopeName().match(entry.fileName()).hasMatch() && !entry.isSymLink()) {
            files.append({entry.filePath(), entry.size()});
        } else if (!entry.fileName().endsWith(QStringLiteral(".tmp")) ||
                   entry.lastModified().msecsTo(now) > staleTemporaryMs) {
            remove(entry.filePath());  // not ours, or a write that never finished
        }
    }
    // The names begin with the time of writing, so their order is the age order.
    std::sort(files.begin(), files.end(),
              [](const StoredFile& a, const StoredFile& b) { return a.path < b.path; });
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
        remove(files.first().path);
        total -= files.first().size;
        files.removeFirst();
    }
    return files;
}

std::optional<QByteArray> OfflineCache::read(const QString& file) const {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly) || input.size() > maxBytes) {
        return std::nullopt;
    }
    QByteArray bytes = input.read(maxBytes + 1);
    if (input.error() != QFileDevice::NoError || bytes.size() > maxBytes) {
        return std::nullopt;
    }
    return bytes;
}

void OfflineCache::remove(const QString& file) {
    ::unlink(QFile::encodeName(file).constData());
}

}  // namespace qm::crash
