/*
 * Judges entry names and symlink targets purely as text, without looking at the disk. Both checks
 * split paths through pathComponents, so "a//./b" counts as two components and extra slashes or
 * dots cannot distort a depth.
 */
#include "entry_path_rules.h"

#include "native_failure.h"

namespace qm::native {

std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        // Without a further slash find returns npos, which min cuts to the path's length; start
        // then passes the size and the loop ends.
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string component = path.substr(start, end - start);
        if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
    return components;
}

std::string normalEntryPath(const std::string& path) {
    if (!path.empty() && path.front() == '/') {
        throw NativeFailure("its path is absolute");
    }
    std::string normal;
    for (const std::string& component : pathComponents(path)) {
        if (component == "..") {
            throw NativeFailure("its path contains \"..\"");
        }
        normal += normal.empty() ? component : "/" + component;
    }
    return normal;
}

void checkSymlinkTarget(const std::string& entryPath, const std::string& target) {
    if (target.empty()) {
        throw NativeFailure("it is a symlink with an empty target");
    }
    if (target.front() == '/') {
        throw NativeFailure("it is a symlink to the absolute path \"" + target +
                            "\" outside the image");
    }
    const size_t entryDepth = pathComponents(entryPath).size();
    // For the entry "a/b/link" this is 2, so the target "../../x" passes and the third ".." of
    // "../../../x" throws. The zero case keeps the unsigned subtraction from wrapping.
    const size_t directoryDepth = entryDepth == 0 ? 0 : entryDepth - 1;
    size_t leadingParents = 0;
    bool sawName = false;
    for (const std::string& component : pathComponents(target)) {
        if (component != "..") {
            sawName = true;
        } else if (sawName) {
            throw NativeFailure("it is a symlink to \"" + target +
                                "\", whose \"..\" after a name may lead outside the image");
        } else if (++leadingParents > directoryDepth) {
            throw NativeFailure("it is a symlink to \"" + target +
                                "\", which leads outside the image");
        }
    }
}

}  // namespace qm::native
