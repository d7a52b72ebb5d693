// Small helpers to lay out files for a test (each with an exact mode) and to inspect what is
// there afterwards.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qm::native::testing {

// Creates the file (and its folders) with the given content and exact mode.
void writeFile(const std::string& path, const std::string& content, mode_t mode);
void makeFolder(const std::string& path, mode_t mode);
void makeSymlink(const std::string& target, const std::string& path);

std::string readFile(const std::string& path);
// Permission bits (07777) of path itself, symlinks not followed; -1 when it does not exist.
int modeOf(const std::string& path);
bool exists(const std::string& path);
std::string symlinkTarget(const std::string& path);
// Names in the folder, sorted.
std::vector<std::string> entriesOf(const std::string& folder);

// Every entry below folder, by relative path: its mode and its content, symlink target or
// "folder". Empty when folder does not exist.
std::map<std::string, std::string> treeOf(const std::string& folder);
// The same with each entry's owner in front, for checks of who owns what was installed.
std::map<std::string, std::string> ownedTreeOf(const std::string& folder);
// Gives path and everything below it, symlinks themselves, to owner (user and group).
void chownTree(const std::string& path, uid_t owner);

// A small application bundle: an executable (0755), a file (0644), a group-writable folder
// (0775) and a symlink Contents/Current -> MacOS.
void writeSampleBundle(const std::string& bundle);

}  // namespace qm::native::testing
