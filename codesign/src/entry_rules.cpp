/*
 * Decides from an entry's lstat data whether it may be in a signed bundle, and from a path's bytes
 * whether the manifest can hold it. The checks throw at the first rule broken, with a text that
 * names the entry.
 */
#include "entry_rules.h"

#include "codesign/signature_error.h"

namespace qm::codesign {

QString kindPhrase(mode_t mode) {
    if (S_ISDIR(mode)) {
        return QStringLiteral("a directory");
    }
    if (S_ISREG(mode)) {
        return QStringLiteral("a file");
    }
    if (S_ISLNK(mode)) {
        return QStringLiteral("a symlink");
    }
    if (S_ISFIFO(mode)) {
        return QStringLiteral("a FIFO");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("a socket");
    }
    if (S_ISCHR(mode)) {
        return QStringLiteral("a character device");
    }
    if (S_ISBLK(mode)) {
        return QStringLiteral("a block device");
    }
    return QStringLiteral("of unknown type");
}

EntryKind checkedEntryKind(const QString& what, const struct stat& st) {
    EntryKind kind;
    if (S_ISDIR(st.st_mode)) {
        kind = EntryKind::Directory;
    } else if (S_ISREG(st.st_mode)) {
        kind = EntryKind::File;
    } else if (S_ISLNK(st.st_mode)) {
        // Returns before the permission checks: Linux reports mode 0777 for symlinks, so the
        // write-bit checks would refuse every one of them.
        return EntryKind::Symlink;
    } else {
        throw SignatureError(
            QStringLiteral("unsupported file kind: %1 is %2").arg(what, kindPhrase(st.st_mode)));
    }
    // Folders are exempt because on many file systems each subfolder's ".." adds to the parent's
    // link count.
    if (kind == EntryKind::File && st.st_nlink > 1) {
        throw SignatureError(
            QStringLiteral("%1 has more than one hard link (%2 links); a hard-linked file may be "
                           "changed from outside the bundle")
                .arg(what)
                .arg(static_cast<qulonglong>(st.st_nlink)));
    }
    // From here on files and folders are treated alike: 0755 passes, 0775 is refused as
    // group-writable and 0757 as writable by others.
    if (st.st_mode & S_ISUID) {
        throw SignatureError(QStringLiteral("setuid bit set on %1").arg(what));
    }
    if (st.st_mode & S_ISGID) {
        throw SignatureError(QStringLiteral("setgid bit set on %1").arg(what));
    }
    if (st.st_mode & S_IWGRP) {
        throw SignatureError(QStringLiteral("group-writable: %1").arg(what));
    }
    if (st.st_mode & S_IWOTH) {
        throw SignatureError(QStringLiteral("writable by others: %1").arg(what));
    }
    return kind;
}

void requireUtf8(const std::string& path, const char* role) {
    const QString decoded = QString::fromStdString(path);
    // Decoding replaces malformed bytes with U+FFFD, so encoding again gives different bytes: a
    // lone 0xff comes back as 0xef 0xbf 0xbd.
    if (decoded.toStdString() != path) {
        throw SignatureError(
            QStringLiteral("%1 \"%2\" is not valid UTF-8").arg(QString::fromUtf8(role), decoded));
    }
}

}  // namespace qm::codesign
