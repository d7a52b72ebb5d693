/*
 * Flushes a staged tree in one of two ways: a single syncfs on its file system, or a multithreaded
 * walk that handles the files first and the folders after them. In the walk, listing a folder
 * queues more tasks on the same pool for its subfolders and files, so the queue grows while it is
 * worked off and the calling thread waits for it to run dry. An error in a task doesn't stop the
 * others; the first one is kept in the shared walk state and thrown by the calling thread after
 * the phase. Folder descriptors stay open across both phases until the walk is destroyed.
 */
#include "flush_methods.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "staged_tree.h"
#include "stopwatch.h"

namespace qm::bench {

namespace {

// A fixed set of threads taking tasks from one queue; a task may queue more tasks, and
// waitUntilIdle() returns once the queue is empty and no task runs.
class TaskPool {
public:
    // There must be at least one thread: with none, a waitUntilIdle() after an add() would never
    // return.
    explicit TaskPool(int threads) {
        for (int i = 0; i < threads; ++i) {
            _threads.emplace_back([this] { work(); });
        }
    }

    // Tasks still queued are run before the threads end, because work() returns only on an empty
    // queue, so whatever they refer to must live until then.
    ~TaskPool() {
        {
            const std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        for (std::thread& thread : _threads) {
            thread.join();
        }
    }

    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void add(std::function<void()> task) {
        {
            const std::lock_guard lock(_mutex);
            _tasks.push_back(std::move(task));
            ++_unfinished;
        }
        _wake.notify_one();
    }

    void waitUntilIdle() {
        std::unique_lock lock(_mutex);
        _idle.wait(lock, [this] { return _unfinished == 0; });
    }

private:
    void work() {
        std::unique_lock lock(_mutex);
        while (true) {
            _wake.wait(lock, [this] { return _stopping || !_tasks.empty(); });
            // Being awake with nothing queued means _stopping is set; while tasks remain, they are
            // taken first.
            if (_tasks.empty()) {
                return;
            }
            std::function<void()> task = std::move(_tasks.front());
            _tasks.pop_front();
            // The task runs unlocked so that others can run beside it and so that it can call
            // add(), which takes this same non-recursive mutex. An exception leaving the task
            // would end the process, so tasks have to report errors another way.
            lock.unlock();
            task();
            lock.lock();
            // Lowered after the task has returned, when the tasks it added are already counted.
            if (--_unfinished == 0) {
                _idle.notify_all();
            }
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::deque<std::function<void()>> _tasks;
    // Queued plus running tasks. An empty queue alone doesn't mean idle, as a running folder task
    // may still add more: a top folder that queues two files takes the count from 1 to 3, and it
    // drops to 0 only after all three are done.
    std::size_t _unfinished = 0;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

struct OpenFolder {
    int fd = -1;
    // Levels below the top folder, which is 0 itself.
    int depth = 0;
};

// The state the pool's tasks share: the folders opened so far (kept open for their fsync) and
// the first failure.
class TreeWalk {
public:
    TreeWalk(TaskPool& pool, FileStep step) : _pool(pool), _step(step) {}

    ~TreeWalk() {
        for (const OpenFolder& folder : _folders) {
            ::close(folder.fd);
        }
    }

    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // Lists the folder of fd (kept open, owned by the walk), queueing a task per regular file
    // and per subfolder.
    void listFolder(int fd, int depth) {
        {
            const std::lock_guard lock(_mutex);
            _folders.push_back({fd, depth});
        }
        // fdopendir takes its descriptor; the folder's own stays open for the fsync.
        const int listFd = ::dup(fd);
        DIR* listing = listFd < 0 ? nullptr : ::fdopendir(listFd);
        if (listing == nullptr) {
            // Saved first because close() may overwrite errno.
            const int error = errno;
            if (listFd >= 0) {
                ::close(listFd);
            }
            fail("list a folder", error);
            return;
        }
        while (true) {
            // readdir returns null both at the end and on an error; errno, cleared beforehand,
            // tells the two apart.
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                if (errno != 0) {
                    fail("list a folder", errno);
                }
                break;
            }
            // Copied because the next readdir may overwrite the entry, while the queued task uses
            // the name later.
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            unsigned char type = entry->d_type;
            // Some file systems don't fill in d_type, so the type is looked up here. Whatever is
            // neither a folder nor a regular file becomes DT_LNK, which queues nothing below.
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    fail("look at " + name, errno);
                    continue;
                }
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                const int childFd =
                    ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (childFd < 0) {
                    fail("open the folder " + name, errno);
                    continue;
                }
                _pool.add([this, childFd, depth] { listFolder(childFd, depth + 1); });
            } else if (type == DT_REG) {
                // The task can use fd later, since the walk closes its folders only when it is
                // destroyed.
                _pool.add([this, fd, name] { flushFile(fd, name); });
            }
            // Symlinks and anything else: their entries are made durable by the folder's fsync.
        }
        ::closedir(listing);
    }

    // The folders opened, deepest first; the top folder (depth 0) last.
    std::vector<OpenFolder> foldersDeepestFirst() const {
        std::vector<OpenFolder> folders = _folders;
        // Depths 0, 1, 2, 1 become 2, 1, 1, 0.
        std::stable_sort(
            folders.begin(), folders.end(),
            [](const OpenFolder& a, const OpenFolder& b) { return a.depth > b.depth; });
        return folders;
    }

    // Takes no lock, like foldersDeepestFirst() and throwOnFailure(), so these are to be called
    // while the pool is idle.
    std::size_t files() const { return _files; }

    // Called from several threads at once; later errors are dropped so that the message names the
    // first one recorded.
    void fail(const std::string& what, int error) {
        const std::lock_guard lock(_mutex);
        if (_failure.empty()) {
            _failure = "Could not " + what + ": " + std::strerror(error);
        }
    }

    void throwOnFailure() const {
        if (!_failure.empty()) {
            throw FlushBenchError(_failure);
        }
    }

private:
    void flushFile(int folderFd, const std::string& name) {
        const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            fail("open " + name, errno);
            return;
        }
        // For sync_file_range, offset 0 with length 0 means the whole file up to its end.
        const int result =
            _step == FileStep::dataSync
                ? ::fdatasync(fd)
                : ::sync_file_range(fd, 0, 0,
                                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                        SYNC_FILE_RANGE_WAIT_AFTER);
        if (result != 0) {
            fail("flush " + name, errno);
        }
        ::close(fd);
        const std::lock_guard lock(_mutex);
        ++_files;
    }

    TaskPool& _pool;
    const FileStep _step;
    // Guards _folders, _files and _failure while tasks run.
    std::mutex _mutex;
    std::vector<OpenFolder> _folders;
    std::size_t _files = 0;
    std::string _failure;
};

}  // namespace

void flushWholeFileSystem(int topFd) {
    if (::syncfs(topFd) != 0) {
        throw FlushBenchError(std::string("syncfs failed: ") + std::strerror(errno));
    }
}

TreeFlushTimes flushEachFile(int topFd, int threads, FileStep step) {
    TreeFlushTimes times;
    TaskPool pool(threads);
    // Declared after the pool and so destroyed before it. Tasks hold a reference to the walk, so
    // none may be left on leaving this function, hence the waitUntilIdle() after each batch.
    TreeWalk walk(pool, step);
    // The walk owns the folders it lists; the caller keeps its own descriptor of the top folder.
    const int walkTopFd = ::dup(topFd);
    if (walkTopFd < 0) {
        throw FlushBenchError(std::string("Could not duplicate a descriptor: ") +
                              std::strerror(errno));
    }
    times.filesMs = millisecondsOf([&] {
        pool.add([&walk, walkTopFd] { walk.listFolder(walkTopFd, 0); });
        pool.waitUntilIdle();
    });
    // A failure in the walk ends the run here, before any folder is fsynced.
    walk.throwOnFailure();
    const std::vector<OpenFolder> folders = walk.foldersDeepestFirst();
    times.foldersMs = millisecondsOf([&] {
        // One depth at a time: a folder's fsync starts once every deeper one has returned.
        std::size_t next = 0;
        // With depths 2, 2, 1, 0 the first round queues two folders and the second one; the loop
        // then stops at depth 0, leaving the top folder to the fsync of topFd.
        while (next < folders.size() && folders[next].depth > 0) {
            const int depth = folders[next].depth;
            for (; next < folders.size() && folders[next].depth == depth; ++next) {
                // Copied for the task, because next moves on while queued tasks run.
                const int fd = folders[next].fd;
                pool.add([&walk, fd] {
                    if (::fsync(fd) != 0) {
                        walk.fail("fsync a folder", errno);
                    }
                });
            }
            pool.waitUntilIdle();
        }
        if (::fsync(topFd) != 0) {
            walk.fail("fsync the top folder", errno);
        }
    });
    walk.throwOnFailure();
    times.files = walk.files();
    // Includes the depth 0 entry recorded through walkTopFd, so a tree without subfolders gives 1.
    times.folders = folders.size();
    return times;
}

}  // namespace qm::bench
