// Reading a published file, an image above all, by byte ranges, and hashing what is read.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace qm::release {

// One file opened for reading; every method throws qm::Error naming the file when a read fails
// or a range lies outside it.
class FileRanges {
public:
    explicit FileRanges(const QString& path);

    const QString& path() const { return _path; }
    qint64 size() const { return _file.size(); }
    // The bytes of [offset, offset + size).
    QByteArray read(qint64 offset, qint64 size);
    // The raw SHA-256 digest of [offset, offset + size), read as a stream.
    QByteArray sha256(qint64 offset, qint64 size);

private:
    void seekTo(qint64 offset, qint64 size);

    QString _path;
    QFile _file;
};

// The raw SHA-256 digest of the whole file at path.
QByteArray sha256OfFile(const QString& path);

}  // namespace qm::release
