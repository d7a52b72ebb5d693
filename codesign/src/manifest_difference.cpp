/*
 * Compares two entry lists as a merge of two sorted sequences and turns the result into one
 * sentence for the user. describeDifference() sorts both lists by path, walks them side by side
 * and collects a text for each removed, added or changed path, with changeOf() wording the changed
 * ones. Both lists must be in the same path order for the walk to pair entries correctly.
 */
#include "manifest_difference.h"

#include <QStringList>

namespace qm::codesign {

namespace {

// Reports one reason per entry, tested in the order kind, permission bits, contents; a file whose
// mode and contents both changed is reported for its mode. What is left over is worded as a
// symlink target.
QString changeOf(const ManifestEntry& was, const ManifestEntry& now) {
    const QString path = displayPath(now.path);
    if (was.kind != now.kind) {
        return QStringLiteral("changed kind of %1: signed as a %2, now a %3")
            .arg(path, QString::fromUtf8(kindName(was.kind)),
                 QString::fromUtf8(kindName(now.kind)));
    }
    if (was.mode != now.mode) {
        return QStringLiteral("changed permission bits of %1: signed %2, now %3")
            .arg(path, QString::fromStdString(modeText(was.mode)),
                 QString::fromStdString(modeText(now.mode)));
    }
    if (was.sha256 != now.sha256 || was.size != now.size) {
        return QStringLiteral("changed entry %1: its contents differ from the signed ones")
            .arg(path);
    }
    return QStringLiteral("changed entry %1: symlink target \"%2\", signed \"%3\"")
        .arg(path, displayPath(now.target), displayPath(was.target));
}

}  // namespace

std::optional<QString> describeDifference(std::vector<ManifestEntry> signedEntries,
                                          std::vector<ManifestEntry> treeEntries) {
    sortByPath(signedEntries);
    sortByPath(treeEntries);
    QStringList differences;
    auto was = signedEntries.cbegin();
    auto now = treeEntries.cbegin();
    while (was != signedEntries.cend() || now != treeEntries.cend()) {
        // Signed a, c against tree b, c gives removed a, added b, then a comparison of c with c.
        // The end tests come first, so neither iterator is dereferenced past its list.
        if (now == treeEntries.cend() || (was != signedEntries.cend() && was->path < now->path)) {
            differences << QStringLiteral("removed entry %1 (signed, now missing)")
                               .arg(displayPath(was->path));
            ++was;
        } else if (was == signedEntries.cend() || now->path < was->path) {
            differences << QStringLiteral("added entry %1 (not in the signed manifest)")
                               .arg(displayPath(now->path));
            ++now;
        } else {
            if (!(*was == *now)) {
                differences << changeOf(*was, *now);
            }
            ++was;
            ++now;
        }
    }
    if (differences.isEmpty()) {
        return std::nullopt;
    }
    if (differences.size() == 1) {
        return differences.front();
    }
    const qsizetype more = differences.size() - 1;
    return QStringLiteral("%1 (and %2 more %3)")
        .arg(differences.front())
        .arg(more)
        .arg(more == 1 ? QStringLiteral("difference") : QStringLiteral("differences"));
}

}  // namespace qm::codesign
