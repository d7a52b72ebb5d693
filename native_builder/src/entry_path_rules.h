// Lexical rules for the names inside an image, checked before anything is written to disk.
// Each check throws a NativeFailure whose text says what is wrong with the entry.
#pragma once

#include <string>
#include <vector>

namespace qm::native {

// The path's components without empty and "." components.
std::vector<std::string> pathComponents(const std::string& path);

// The entry's path in normal form ("a/b/c"), or "" for the image's root itself. Refuses
// absolute paths and any ".." component.
std::string normalEntryPath(const std::string& path);

// Refuses a symlink target that is empty or absolute, or that could lead outside the image.
// ".." is allowed only as leading components and at most as many as the link's own directory
// depth: the link's parent directories are real directories (extraction refuses to write
// through symlinks), so such a target ends in a real directory of the image, and from there
// only names descend. A ".." after a name is refused, because the name may be a symlink whose
// real depth differs from its lexical one.
void checkSymlinkTarget(const std::string& entryPath, const std::string& target);

}  // namespace qm::native
