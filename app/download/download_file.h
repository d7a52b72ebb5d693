// The file a download writes: created with its missing folders and truncated, written unbuffered,
// and deleted again unless the download completed, also when the application quits mid-download
// (the download's coroutine is then never resumed, so its destructor would not run).
#pragma once

#include <QFile>
#include <QObject>
#include <QString>

namespace qm {

class DownloadFile {
public:
    // Throws FileSystemError when a folder or the file cannot be created.
    explicit DownloadFile(const QString& path);
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    // Closes and deletes the file unless close() succeeded.
    ~DownloadFile();

    // Hands the bytes to the OS before it returns; throws FileSystemError on a failed write.
    void write(const char* data, qint64 size);
    // Empties the file so that writing starts again at its beginning; throws FileSystemError.
    void restart();
    // Closes the file and keeps it; throws FileSystemError when closing fails.
    void close();
    // Closes and deletes the file.
    void discard();

private:
    QFile _file;
    bool _finished = false;
    // Receives the application's aboutToQuit while the file is being written.
    QObject _quitGuard;
};

}  // namespace qm
