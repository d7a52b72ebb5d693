/*
 * Alters a signed sandbox on disk, one function per kind of alteration, and gathers those that
 * concern the application bundle in a table of names and function pointers. Most functions touch
 * only the files and leave the stored list as it was, so the two disagree; others edit
 * signature.json itself, and a few sign again. Nothing is undone, so a change stays in the sandbox
 * it was applied to. System calls checked here throw std::runtime_error on failure, so that a
 * change that did not take place cannot pass for one that did.
 */
#include "bundle_changes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>
#include <stdexcept>

#include "codesign/codesign.h"

namespace qm::codesign::test {

namespace {

// Shared by the functions that alter, link or loosen this file and by the manifest edit, whose
// stored path must match it exactly.
const QString palette = QStringLiteral("Contents/Resources/palette.dat");

// Gives the bytes that POSIX calls expect. Calling constData() on the temporary result is fine
// within one call expression, but the pointer must not be kept beyond it.
QByteArray name(const QString& path) {
    return QFile::encodeName(path);
}

// Rewrites signature.json after fn has changed its parsed form.
template <typename Fn>
void editManifest(BundleSandbox& sandbox, Fn fn) {
    // The array taken from the object is a copy, so it has to be inserted again after fn has run.
    // Other members of the object are kept, and nothing is signed here. If fn throws, the file is
    // left as it was.
    QJsonObject manifest = QJsonDocument::fromJson(readFile(sandbox.signatureFile())).object();
    QJsonArray entries = manifest.value(QStringLiteral("entries")).toArray();
    fn(entries);
    manifest.insert(QStringLiteral("entries"), entries);
    writeFile(sandbox.signatureFile(), QJsonDocument(manifest).toJson(QJsonDocument::Compact));
}

// Sets one member of the stored entry for path.
void editStoredEntry(BundleSandbox& sandbox, const QString& path, const QString& key,
                     const QString& value) {
    // Each entry is a copy too, hence the replace. The return leaves only the lambda, after which
    // editManifest writes the file. A path without an entry throws, so a renamed sandbox file
    // cannot turn the change into a silent no-op.
    editManifest(sandbox, [&](QJsonArray& entries) {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QJsonObject entry = entries.at(i).toObject();
            if (entry.value(QStringLiteral("path")).toString() == path) {
                entry.insert(key, value);
                entries.replace(i, entry);
                return;
            }
        }
        throw std::runtime_error("no stored entry " + path.toStdString());
    });
}

}  // namespace

// Gives the "Valid" row a function to call, so users of the table need no null check.
void leaveUnchanged(BundleSandbox&) {}

void removeSignature(BundleSandbox& s) {
    removePath(s.inBundle(QStringLiteral("Contents/_CodeSignature")));
}

// One added byte changes both the size and the hash of the file.
void alterFile(BundleSandbox& s) {
    appendToFile(s.inBundle(palette), "!");
}

void addFile(BundleSandbox& s) {
    writeFile(s.inBundle(QStringLiteral("Contents/Resources/extra.txt")), "added");
}

void removeFile(BundleSandbox& s) {
    removePath(s.inBundle(QStringLiteral("Contents/Resources/notes.txt")));
}

// Only the mode changes; the content still has its recorded hash.
void clearExecutableBit(BundleSandbox& s) {
    setMode(s.inBundle(QStringLiteral("Contents/MacOS/Quillmere")), 0644);
}

// The new link points to a neighbour in the same folder, so the change is one of file type and not
// an escape from the bundle.
void replaceFileBySymlink(BundleSandbox& s) {
    removePath(s.inBundle(QStringLiteral("Contents/Resources/notes.txt")));
    makeSymlink(QStringLiteral("palette.dat"),
                s.inBundle(QStringLiteral("Contents/Resources/notes.txt")));
}

void retargetSymlink(BundleSandbox& s) {
    removePath(s.inBundle(QStringLiteral("Contents/Resources/Current")));
    makeSymlink(QStringLiteral("notes.txt"),
                s.inBundle(QStringLiteral("Contents/Resources/Current")));
}

// From Contents/Resources the first ".." is Contents, the second the bundle and the third the
// folder that holds the bundle.
void addSymlinkClimbingOut(BundleSandbox& s) {
    makeSymlink(QStringLiteral("../../../trusted.pem"),
                s.inBundle(QStringLiteral("Contents/Resources/escape")));
}

void addAbsoluteSymlink(BundleSandbox& s) {
    makeSymlink(QStringLiteral("/etc/passwd"),
                s.inBundle(QStringLiteral("Contents/Resources/escape")));
}

// Read as text the target stays inside ("Contents/Resources/../up/.." is "Contents"), but "up"
// is the bundle folder itself, so the kernel's ".." after it leaves the bundle.
void addSymlinkOutThroughSymlink(BundleSandbox& s) {
    makeSymlink(QStringLiteral(".."), s.inBundle(QStringLiteral("Contents/up")));
    makeSymlink(QStringLiteral("../up/.."),
                s.inBundle(QStringLiteral("Contents/Resources/escape")));
}

// Each link names the other, so following either one never ends and the kernel gives up with
// ELOOP.
void addSymlinkLoop(BundleSandbox& s) {
    makeSymlink(QStringLiteral("loop-b"), s.inBundle(QStringLiteral("Contents/loop-a")));
    makeSymlink(QStringLiteral("loop-a"), s.inBundle(QStringLiteral("Contents/loop-b")));
}

// The files stay as they were and the new signature matches them; only the key differs.
void resignWithOtherKey(BundleSandbox& s) {
    signBundle(s.bundle(), s.otherPrivateKey());
}

void resignInstallerWithOtherKey(BundleSandbox& s) {
    signBundle(s.installerDir(), s.otherPrivateKey());
}

void removeInstallerSignature(BundleSandbox& s) {
    removePath(s.installerDir() + QStringLiteral("/Contents"));
}

void alterInstaller(BundleSandbox& s) {
    appendToFile(s.installerDir() + QStringLiteral("/Quillmere Installer"), "patched");
}

// Opening a FIFO for reading normally blocks until a writer appears, so code that opens it without
// checking its type first can hang.
void addFifo(BundleSandbox& s) {
    const QString path = s.inBundle(QStringLiteral("Contents/Resources/pipe"));
    if (::mkfifo(name(path).constData(), 0644) != 0) {
        throw std::runtime_error("mkfifo " + path.toStdString() + ": " + std::strerror(errno));
    }
}

void addSocket(BundleSandbox& s) {
    const QByteArray path = name(s.inBundle(QStringLiteral("Contents/Resources/sock")));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path is refused as well, which leaves room for the terminating zero
    // that the zeroed address supplies. With the 108 bytes Linux has, 107 fit and 108 throw.
    if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path.toStdString());
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // It is bind that creates the socket's file, and closing the descriptor does not remove it.
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    if (bound != 0) {
        throw std::runtime_error("bind " + path.toStdString() + ": " + std::strerror(errno));
    }
}

void setSetuidBit(BundleSandbox& s) {
    setMode(s.inBundle(QStringLiteral("Contents/MacOS/Quillmere")), 04755);
}

void setSetgidBitOnFolder(BundleSandbox& s) {
    setMode(s.inBundle(QStringLiteral("Contents/Resources")), 02755);
}

void makeFileGroupWritable(BundleSandbox& s) {
    setMode(s.inBundle(palette), 0664);
}

// 0757 gives write access to others but not to the group, so a check of the group bit alone would
// miss it.
void makeFolderWritableByOthers(BundleSandbox& s) {
    setMode(s.inBundle(QStringLiteral("Contents/MacOS")), 0757);
}

// Content and mode stay the same, but the link count rises and the file can now be written through
// a name outside the bundle. Both names must be on one file system, or link fails.
void hardLinkFileOutside(BundleSandbox& s) {
    const QString outside = s.root() + QStringLiteral("/palette-link");
    if (::link(name(s.inBundle(palette)).constData(), name(outside).constData()) != 0) {
        throw std::runtime_error("link " + outside.toStdString() + ": " + std::strerror(errno));
    }
}

void addFileToCodeSignature(BundleSandbox& s) {
    writeFile(s.inBundle(QStringLiteral("Contents/_CodeSignature/CodeResources")), "extra");
}

// The attacker changes a file and records its new hash, but cannot sign the result.
void alterFileAndItsManifestHash(BundleSandbox& s) {
    // The file has to change first, since the hash and size below are read back from disk. The
    // size is inserted as a decimal string, the only kind of value editStoredEntry takes.
    alterFile(s);
    const QByteArray hash =
        QCryptographicHash::hash(readFile(s.inBundle(palette)), QCryptographicHash::Sha256).toHex();
    editStoredEntry(s, palette, QStringLiteral("sha256"), QString::fromLatin1(hash));
    editStoredEntry(s, palette, QStringLiteral("size"),
                    QString::number(readFile(s.inBundle(palette)).size()));
}

// The file on disk keeps its mode; only the list is edited.
void alterStoredModeOnly(BundleSandbox& s) {
    editStoredEntry(s, QStringLiteral("Contents/MacOS/Quillmere"), QStringLiteral("mode"),
                    QStringLiteral("0700"));
}

void reverseStoredEntries(BundleSandbox& s) {
    editManifest(s, [](QJsonArray& entries) {
        QJsonArray reversed;
        for (qsizetype i = entries.size() - 1; i >= 0; --i) {
            reversed.append(entries.at(i));
        }
        // entries is a reference to editManifest's array, so this assignment is what reaches the
        // file. Entries a, b, c are stored as c, b, a, each unaltered.
        entries = reversed;
    });
}

void putAbsolutePathInManifest(BundleSandbox& s) {
    editStoredEntry(s, QStringLiteral("Contents/Resources/notes.txt"), QStringLiteral("path"),
                    QStringLiteral("/etc/notes.txt"));
}

// Contents/.. is the bundle and the next ".." its parent, so the path names a notes.txt beside the
// bundle.
void putDotDotPathInManifest(BundleSandbox& s) {
    editStoredEntry(s, QStringLiteral("Contents/Resources/notes.txt"), QStringLiteral("path"),
                    QStringLiteral("Contents/../../notes.txt"));
}

// JSON allows trailing spaces, so 9 MiB of them (9437184 bytes) enlarge the file without changing
// what it says.
void growManifestPastLimit(BundleSandbox& s) {
    appendToFile(s.signatureFile(), QByteArray(9 * 1024 * 1024, ' '));
}

void replaceManifestBySymlink(BundleSandbox& s) {
    const QString copy = s.root() + QStringLiteral("/signature-copy.json");
    // The copy holds the same bytes, so the link itself is the only difference. It must be made
    // before the original is removed.
    writeFile(copy, readFile(s.signatureFile()));
    removePath(s.signatureFile());
    makeSymlink(copy, s.signatureFile());
}

void replaceBundleBySymlink(BundleSandbox& s) {
    const QString real = s.root() + QStringLiteral("/Real.app");
    if (::rename(name(s.bundle()).constData(), name(real).constData()) != 0) {
        throw std::runtime_error("rename " + s.bundle().toStdString());
    }
    makeSymlink(real, s.bundle());
}

// Names that need escaping in the manifest, and non-ASCII UTF-8, re-signed.
void addFilesWithUnusualNames(BundleSandbox& s) {
    writeFile(s.inBundle(QStringLiteral("Contents/Resources/quote\"back\\slash")), "1");
    writeFile(s.inBundle(QStringLiteral("Contents/Resources/line\nbreak\ttab")), "2");
    writeFile(s.inBundle(QStringLiteral("Contents/Resources/Résumé – 写真")), "3");
    // Signing comes last so that the signature covers the three new files.
    signBundle(s.bundle(), s.trustedPrivateKey());
}

// The byte 0xff occurs nowhere in valid UTF-8. A file system that refuses such a name makes this
// throw.
void addNonUtf8Name(BundleSandbox& s) {
    // Created through POSIX: QFile would turn the stray byte into U+FFFD first.
    const QByteArray path = name(s.inBundle(QStringLiteral("Contents/Resources/"))) + "bad\xff";
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        throw std::runtime_error(std::string("create a non-UTF-8 name: ") + std::strerror(errno));
    }
    ::close(fd);
}

// Filled during static initialization, so initializers of globals in other source files must not
// rely on its contents.
const std::vector<NamedBundleChange> bundleChanges = {
    {"Valid", leaveUnchanged},
    {"StoredEntriesInAnotherOrder", reverseStoredEntries},
    {"NamesThatNeedEscaping", addFilesWithUnusualNames},
    {"Unsigned", removeSignature},
    {"FileAltered", alterFile},
    {"FileAdded", addFile},
    {"FileRemoved", removeFile},
    {"ExecutableBitCleared", clearExecutableBit},
    {"FileReplacedBySymlink", replaceFileBySymlink},
    {"SymlinkRetargeted", retargetSymlink},
    {"SymlinkClimbingOut", addSymlinkClimbingOut},
    {"SymlinkAbsolute", addAbsoluteSymlink},
    {"SymlinkOutThroughAnotherSymlink", addSymlinkOutThroughSymlink},
    {"SymlinkLoop", addSymlinkLoop},
    {"SignedByAnotherKey", resignWithOtherKey},
    {"Fifo", addFifo},
    {"Socket", addSocket},
    {"SetuidBit", setSetuidBit},
    {"SetgidBitOnFolder", setSetgidBitOnFolder},
    {"GroupWritableFile", makeFileGroupWritable},
    {"FolderWritableByOthers", makeFolderWritableByOthers},
    {"HardLinkedFile", hardLinkFileOutside},
    {"ExtraFileInCodeSignature", addFileToCodeSignature},
    {"ManifestTampered", alterFileAndItsManifestHash},
    {"StoredListEditedOnly", alterStoredModeOnly},
    {"AbsolutePathInManifest", putAbsolutePathInManifest},
    {"DotDotPathInManifest", putDotDotPathInManifest},
    {"ManifestTooLarge", growManifestPastLimit},
    {"ManifestIsSymlink", replaceManifestBySymlink},
    {"BundleIsSymlink", replaceBundleBySymlink},
    {"NameNotUtf8", addNonUtf8Name},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const NamedBundleChange& row, std::ostream* out) {
    *out << row.name;
}

}  // namespace qm::codesign::test
