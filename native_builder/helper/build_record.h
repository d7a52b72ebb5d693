// The highest build the administrator helper has installed on this machine, kept by root in a
// file of its own. It is the floor below which the helper installs nothing, even when the
// installed bundle's own Info.plist is missing, a link, too large or garbled.
//
// Contract
// - The record is one decimal number in the file recordPath. Its folder is created when missing
//   (0755); the folder and the file must belong to the helper's user (root) and be writable by
//   nobody else, or the record is refused: a record that cannot be trusted refuses every install
//   rather than letting an older build through.
// - raiseTo() replaces the file in one step (a new file, flushed, renamed over the old one, the
//   folder flushed), so a crash leaves the old record or the new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace qm::native {

class BuildRecord {
public:
    explicit BuildRecord(std::string recordPath);

    // The recorded build; nothing when no build was recorded yet. Throws NativeFailure when the
    // record or its folder cannot be trusted or read.
    std::optional<std::int64_t> highest() const;

    // Records build when it is higher than the recorded one. Throws NativeFailure.
    void raiseTo(std::int64_t build) const;

private:
    // The record's folder; not valid when it is missing and create is false.
    UniqueFd openFolder(bool create) const;

    std::string _path;
    std::string _folder;
    std::string _name;
};

}  // namespace qm::native
