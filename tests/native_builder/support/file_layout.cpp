/*
 * Builds small file trees for tests and reads them back in a form that is easy to compare. The
 * builders create missing parent folders and set modes with chmod afterwards, so the umask does
 * not matter, and they throw on failure. The simple queries do not throw for a missing path but
 * answer with -1, false or an empty result. Modes, existence and link targets are taken from a
 * symlink itself, whereas readFile follows it.
 */
#include "file_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qm::native::testing {

namespace fs = std::filesystem;

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the content is written
    // before chmod, which may take away write permission.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("could not chmod " + path);
    }
}

void makeFolder(const std::string& path, mode_t mode) {
    fs::create_directories(path);
    // Applies to the last folder only, even if it existed before; parents created on the way keep
    // their default mode.
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("could not chmod " + path);
    }
}

void makeSymlink(const std::string& target, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    // The target is stored as given and may lead nowhere.
    fs::create_symlink(target, path);
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

int modeOf(const std::string& path) {
    struct stat status {};
    // The mask keeps setuid, setgid and the sticky bit besides the permissions. -1 cannot be
    // mistaken for a mode.
    return ::lstat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

bool exists(const std::string& path) {
    struct stat status {};
    // lstat makes a dangling symlink count as existing.
    return ::lstat(path.c_str(), &status) == 0;
}

std::string symlinkTarget(const std::string& path) {
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    return error ? std::string() : target.string();
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing folder yields an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so sorting lets tests compare exact lists.
    std::sort(names.begin(), names.end());
    return names;
}

void writeSampleBundle(const std::string& bundle) {
    writeFile(bundle + "/Contents/MacOS/quillmere", "#!/bin/sh\necho quillmere\n", 0755);
    writeFile(bundle + "/Contents/Info.plist", "<plist/>\n", 0644);
    ::chmod((bundle + "/Contents/MacOS").c_str(), 0775);
    makeSymlink("MacOS", bundle + "/Contents/Current");
}

namespace {

// Modes appear in decimal: a 0644 file holding "x" is described as "420 x", preceded by the
// owner's number if asked for.
std::map<std::string, std::string> describeTree(const std::string& folder, bool withOwners) {
    std::map<std::string, std::string> tree;
    if (!exists(folder)) {
        return tree;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        std::string description = withOwners ? std::to_string(status.st_uid) + " " : "";
        description += std::to_string(status.st_mode & 07777) + " ";
        // Must be tested first, because is_regular_file follows links and would describe the
        // target instead.
        if (entry.is_symlink()) {
            description += "-> " + symlinkTarget(entry.path());
        } else if (entry.is_regular_file()) {
            description += readFile(entry.path());
        } else {
            description += "folder";
        }
        tree[std::filesystem::relative(entry.path(), folder).string()] = description;
    }
    return tree;
}

}  // namespace

std::map<std::string, std::string> treeOf(const std::string& folder) {
    return describeTree(folder, false);
}

std::map<std::string, std::string> ownedTreeOf(const std::string& folder) {
    return describeTree(folder, true);
}

void chownTree(const std::string& path, uid_t owner) {
    ::lchown(path.c_str(), owner, owner);
    // symlink_status keeps a symlink to a folder from being descended into; only the link itself
    // changes owner.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
            ::lchown(entry.path().c_str(), owner, owner);
        }
    }
}

}  // namespace qm::native::testing
