// Removing a folder tree in a process of its own, which may outlive the caller: deleting the
// thousands of files of a replaced bundle or of an extracted image takes a second or more on a
// busy disk, and nobody should wait for it.
//
// Contract
// - start() forks a process that removes the entry `name` of the folder parentFd with everything
//   below it, as removeTreeAt does (never following a symlink, opening up the user's own
//   read-only folders), then ends. It removes `name` itself only while it is still the folder
//   heldFd refers to: a name given to something else meanwhile is left alone.
// - The process keeps the descriptors it needs (parentFd, heldFd) and closes every other one, so
//   a lock on heldFd's open file stays held until it ends, and no socket or pipe of the caller is
//   kept open by it. When it cannot arrange them (no descriptor left under RLIMIT_NOFILE), it
//   touches nothing and reports "Could not start removing <path>: <reason>". After the fork it
//   makes system calls only (no allocation, no lock), so forking a process with threads is safe.
// - It is named "qm-remove", is not the caller's child (nothing to reap), runs in a session of
//   its own and ignores SIGHUP and SIGPIPE: the caller may end at any time. A removal cut short (a
//   kill, a power cut) leaves a folder that nobody holds, a leftover for the next run.
// - outcome(wait) waits up to wait for the end: nothing while it still runs; an empty text
//   once everything is removed; otherwise the failure, as "Could not remove <path>: <reason>"
//   with shownPath as the path of the removed entry. Throws TransactionError when the process
//   cannot be started.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace qm::transaction {

class DetachedRemoval {
public:
    static DetachedRemoval start(int parentFd, const std::string& name, int heldFd,
                                 const std::string& shownPath);
    ~DetachedRemoval();
    DetachedRemoval(DetachedRemoval&& other) noexcept;
    DetachedRemoval& operator=(DetachedRemoval&&) = delete;
    DetachedRemoval(const DetachedRemoval&) = delete;
    DetachedRemoval& operator=(const DetachedRemoval&) = delete;

    std::optional<std::string> outcome(std::chrono::milliseconds wait);

private:
    DetachedRemoval(UniqueFd result, std::string shownPath);

    // The read end of the pipe the removing process writes its report to.
    UniqueFd _result;
    std::string _shownPath;
    std::optional<std::string> _outcome;
};

}  // namespace qm::transaction
