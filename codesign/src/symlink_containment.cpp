/*
 * Walks each symlink's target through the listed entries in memory, without touching the file
 * system. checkSymlinksStayInside indexes the entries by path, and checkStaysInside then keeps two
 * lists for a link: the folders resolved so far and the components still pending. A link met on
 * the way puts its own target's components in front of the pending ones.
 */
#include "symlink_containment.h"

#include <deque>
#include <string_view>
#include <unordered_map>

#include "codesign/signature_error.h"

namespace qm::codesign {

namespace {

// The kernel gives up after 40 links in one lookup; so do we.
constexpr int maxLinksFollowed = 40;

using EntryIndex = std::unordered_map<std::string_view, const ManifestEntry*>;

// Empty parts are kept: "a//b" gives three parts and an empty path gives one, so the result is
// never empty and the caller's pop_back has something to remove.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) {
        if (!path.empty()) {
            path += '/';
        }
        path += part;
    }
    return path;
}

[[noreturn]] void throwLeaves(const ManifestEntry& link, const QString& why) {
    throw SignatureError(QStringLiteral("symlink leaves the bundle: %1 -> %2 (%3)")
                             .arg(displayPath(link.path), displayPath(link.target), why));
}

void checkStaysInside(const ManifestEntry& link, const EntryIndex& index) {
    std::vector<std::string> resolved = components(link.path);
    resolved.pop_back();  // start in the folder that holds the link
    std::deque<std::string> pending;
    for (std::string& part : components(link.target)) {
        pending.push_back(std::move(part));
    }
    if (link.target.starts_with('/')) {
        throwLeaves(link, QStringLiteral("absolute target"));
    }
    int followed = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // resolved is relative to the bundle folder, so empty means the bundle folder itself.
            // "a/l" -> "../x" pops "a" and ends at "x"; "a/l" -> "../../x" finds nothing left to
            // pop and throws.
            if (resolved.empty()) {
                throwLeaves(link, QStringLiteral("climbs above the bundle folder"));
            }
            resolved.pop_back();
            continue;
        }
        resolved.push_back(std::move(part));
        const auto found = index.find(joined(resolved));
        if (found == index.end() || found->second->kind != EntryKind::Symlink) {
            continue;
        }
        const ManifestEntry& next = *found->second;
        // Counts links across the whole walk, which is also what ends a loop: with a -> b and b ->
        // a, the 41st link followed throws.
        if (++followed > maxLinksFollowed) {
            throwLeaves(link, QStringLiteral("too many levels of symlinks"));
        }
        if (next.target.starts_with('/')) {
            throwLeaves(
                link, QStringLiteral("through %1, an absolute target").arg(displayPath(next.path)));
        }
        // The link's name gives way to its target. Walking "d/l/f" where "d/l" -> "../e" leaves
        // "d" resolved and "..", "e", "f" pending, which ends at "e/f".
        resolved.pop_back();
        const std::vector<std::string> nextParts = components(next.target);
        pending.insert(pending.begin(), nextParts.begin(), nextParts.end());
    }
}

}  // namespace

void checkSymlinksStayInside(const std::vector<ManifestEntry>& entries) {
    EntryIndex index;
    for (const ManifestEntry& entry : entries) {
        // The keys are views into the entries' own path strings and the values point at the
        // entries, so the vector must not change while the index is in use.
        index.emplace(entry.path, &entry);
    }
    for (const ManifestEntry& entry : entries) {
        if (entry.kind == EntryKind::Symlink) {
            checkStaysInside(entry, index);
        }
    }
}

}  // namespace qm::codesign
