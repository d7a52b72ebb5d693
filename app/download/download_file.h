// The file a download writes: created with its missing folders and truncated, written unbuffered,
// and deleted again unless the download completed, also when the application quits mid-download
// (the download's coroutine is then never resumed, so its destructor would not run).
//
// Writing, emptying and closing may happen on a transfer lane's thread. The quit guard runs on
// the application's thread and only unlinks the path, so it never races a write: the bytes still
// written then land in a file that no longer has a name.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>

#include "base/unique_fd.h"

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
    // Any thread: deletes the file's name at once, leaving the descriptor to its writer.
    void abandon();

private:
    QString _path;
    UniqueFd _file;
    std::atomic<bool> _unlinked{false};
    bool _finished = false;
};

// Deletes a download's file when the application quits; lives on the application's thread.
class DownloadQuitGuard {
public:
    explicit DownloadQuitGuard(std::function<void()> onQuit);

private:
    QObject _receiver;
};

}  // namespace qm
