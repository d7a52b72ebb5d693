// The manifest a signature covers: every entry of the tree, described correctly, in one order.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <filesystem>
#include <map>
#include <string>

#include "bundle_sandbox.h"
#include "codesign/codesign.h"

namespace qm::codesign::test {
namespace {

// Signs sandbox trees and compares the stored manifest with the trees themselves. storedEntries
// turns the entries array into a map by path and checks the stored order on the way, since the map
// would hide it. The first test then walks the same bundle with Qt and lstat and matches each
// entry; the second compares whole signature files byte by byte. A signature that does not parse
// gives an empty map, which the lookups in the first test then report.
std::map<std::string, QJsonObject> storedEntries(const BundleSandbox& sandbox) {
    const QJsonObject manifest =
        QJsonDocument::fromJson(readFile(sandbox.signatureFile())).object();
    std::map<std::string, QJsonObject> entries;
    std::string previous;
    for (const QJsonValue& value : manifest.value(QStringLiteral("entries")).toArray()) {
        // Compared as UTF-8 bytes, not as QString: UTF-16 order differs for characters beyond the
        // basic plane.
        const std::string path = value[QStringLiteral("path")].toString().toStdString();
        // Strictly increasing by bytes: sorted and without duplicates.
        EXPECT_LT(previous, path);
        previous = path;
        entries.emplace(path, value.toObject());
    }
    return entries;
}

TEST(SignedManifest, DescribesEveryEntryAsAnIndependentReadingOfTheTreeDoes) {
    BundleSandbox sandbox;
    // Larger than the hashing buffer and not a multiple of it, so reads cross its boundary.
    QByteArray large(3 * 1024 * 1024 + 17, '\0');
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator generator(7);
    for (char& byte : large) {
        byte = static_cast<char>(generator.bounded(256));
    }
    writeFile(sandbox.inBundle(QStringLiteral("Contents/Resources/large.bin")), large);
    // The bundle must be signed again here, or large.bin would be missing from the manifest.
    signBundle(sandbox.bundle(), sandbox.trustedPrivateKey());

    const std::map<std::string, QJsonObject> entries = storedEntries(sandbox);
    std::size_t seen = 0;
    // Hidden and System bring in dot files and broken symlinks. Without FollowSymlinks the walk
    // does not enter a linked folder, so its contents are met just once, under their real path.
    QDirIterator it(sandbox.bundle(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString absolute = it.next();
        const std::string path = absolute.mid(sandbox.bundle().size() + 1).toStdString();
        // The file is skipped before it is counted, which keeps the final count right. Its folder
        // is not skipped and must be listed.
        if (path == "Contents/_CodeSignature/signature.json") {
            EXPECT_EQ(entries.count(path), 0U) << "the signature cannot list itself";
            continue;
        }
        ++seen;
        // ASSERT, not EXPECT, because at() below would throw for a path that is not listed.
        ASSERT_EQ(entries.count(path), 1U) << path;
        const QJsonObject& entry = entries.at(path);
        const QFileInfo info(absolute);
        struct stat st {};
        // lstat describes a symlink itself; stat would give the mode of its target.
        ASSERT_EQ(::lstat(QFile::encodeName(absolute).constData(), &st), 0);
        char mode[8];
        // The mask drops the file type and keeps the permission bits with setuid, setgid and
        // sticky: 0100644 becomes "0644".
        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777u);
        EXPECT_EQ(entry[QStringLiteral("mode")].toString().toStdString(), mode) << path;
        // Symlinks must be tested first, because isDir() follows them and is true for a link to a
        // folder.
        if (info.isSymLink()) {
            EXPECT_EQ(entry[QStringLiteral("kind")].toString(), u"symlink") << path;
            EXPECT_EQ(entry[QStringLiteral("target")].toString().toStdString(),
                      std::filesystem::read_symlink(absolute.toStdString()).string());
        } else if (info.isDir()) {
            EXPECT_EQ(entry[QStringLiteral("kind")].toString(), u"directory") << path;
        } else {
            EXPECT_EQ(entry[QStringLiteral("kind")].toString(), u"file") << path;
            EXPECT_EQ(
                entry[QStringLiteral("sha256")].toString().toLatin1(),
                QCryptographicHash::hash(readFile(absolute), QCryptographicHash::Sha256).toHex())
                << path;
        }
    }
    // Each path on disk was found among the unique keys of the map, so equal counts leave no entry
    // without a file.
    EXPECT_EQ(seen, entries.size()) << "the manifest lists entries that are not in the tree";
}

// Two trees with the same contents, built in opposite orders, sign to the same bytes.
TEST(SignedManifest, IsOneByteSequencePerTree) {
    BundleSandbox sandbox;
    // By bytes these sort as B, a, a-b, a.b, b, z, ä. An order that ignores case or follows a
    // locale would differ.
    const QStringList names{QStringLiteral("b"),   QStringLiteral("a.b"), QStringLiteral("a"),
                            QStringLiteral("a-b"), QStringLiteral("B"),   QStringLiteral("z"),
                            QStringLiteral("ä")};
    const QString first = sandbox.root() + QStringLiteral("/First.app");
    const QString second = sandbox.root() + QStringLiteral("/Second.app");
    for (const QString& bundle : {first, second}) {
        makeDir(bundle);
        makeDir(bundle + QStringLiteral("/Contents"));
        makeDir(bundle + QStringLiteral("/Contents/a"));
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& forward = names[i];
        // In the first round First.app gets "b" and Second.app gets "ä"; after seven rounds both
        // hold all the names.
        const QString& backward = names[names.size() - 1 - i];
        writeFile(first + QStringLiteral("/Contents/a/") + forward, forward.toUtf8());
        writeFile(second + QStringLiteral("/Contents/a/") + backward, backward.toUtf8());
    }
    signBundle(first, sandbox.trustedPrivateKey());
    signBundle(second, sandbox.trustedPrivateKey());
    const QString signature = QStringLiteral("/Contents/_CodeSignature/signature.json");
    const QByteArray firstSignature = readFile(first + signature);
    // The bundles have different folder names, so equality also requires that the name of the
    // bundle stays out of the signature.
    EXPECT_EQ(firstSignature, readFile(second + signature));
    // This time the tree already holds a signature.json. Equal bytes require that the old one has
    // no influence and that signing adds nothing random or dependent on time.
    signBundle(first, sandbox.trustedPrivateKey());
    EXPECT_EQ(readFile(first + signature), firstSignature) << "signing again changed the bytes";
}

}  // namespace
}  // namespace qm::codesign::test
