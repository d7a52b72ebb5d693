// qm-release as a publisher runs it: publish a folder, verify it, and the refusals of both.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <map>

#include "base/bundle_build.h"
#include "codesign/codesign.h"
#include "codesign/file_helpers.h"
#include "codesign/message_signature.h"
#include "image_bundle_version.h"
#include "image_writer.h"
#include "publish.h"
#include "release_format/image_index.h"
#include "release_format/signed_release.h"

namespace qm {
namespace {

using ::testing::HasSubstr;

// What one run of the program left behind. exitCode starts at -1, a value that none of the tests
// expects (they look for 0, 1 or 2), so a ToolRun nobody filled in cannot pass as a result.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the built program as a separate process, with the arguments handed over as a list and no
// shell, so a path with spaces stays one argument. The call blocks for up to 60 seconds and reads
// both streams afterwards. The wait uses EXPECT, not ASSERT, because ASSERT can only stand in a
// function returning void; after a timeout the caller still gets a ToolRun, with the failure
// already recorded.
ToolRun runTool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(QM_RELEASE_PROGRAM), args);
    EXPECT_TRUE(process.waitForFinished(60000)) << process.errorString().toStdString();
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

// Creates the missing parent folders and replaces whatever the file held, since WriteOnly
// truncates. A failed open ends only this function: the ASSERT marks the test as failed, but the
// caller carries on. The bytes are flushed when file goes out of scope, so they are on disk by the
// time the caller continues.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file of the sample bundle larger than 1 MiB, with bytes that differ from sector to sector.
QByteArray largeFile() {
    QByteArray bytes;
    // Writes a running counter, "0 1 2 ", so the text does not repeat and a range read from the
    // wrong offset shows different bytes. The loop ends at the first size of at least 1200 * 1024
    // = 1,228,800: the number 191415 brings it to 1,228,802 bytes, safely over 1 MiB (1,048,576).
    for (int i = 0; bytes.size() < 1200 * 1024; ++i) {
        bytes += QByteArray::number(i) + ' ';
    }
    return bytes;
}

// Changes a bundle after it was signed.
using BundleChange = void (*)(const QString& bundle);

// Keys, two images whose application carries CFBundleVersion 142, and an output folder.
class ReleaseTool : public ::testing::Test {
public:
    // Public, like makeImage and publishArgs, because the free helper functions and the case
    // tables below reach the fixture from outside the class.
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    // The image <name>.dmg of the folder <name> holding Quillmere.app: nested folders, an empty
    // file, one larger than 1 MiB, a symlink and a name longer than ISO 9660 allows, signed with
    // the private key signer (nullptr: unsigned), then changed by afterSigning.
    void makeImage(const char* name, const char* build, const QByteArray& executable,
                   const char* signer = "release.pem", BundleChange afterSigning = nullptr) {
        // The folder stays on disk beside its image after the call. Tests depend on that: they
        // compare the published image with the bundle it was made from.
        const QString folder = path(name);
        const QString bundle = folder + QStringLiteral("/Quillmere.app");
        // A test may call makeImage again for a name that SetUp already used. Clearing the folder
        // first keeps files of the earlier bundle, its signature included, out of the new image.
        QDir(folder).removeRecursively();
        // build goes into the XML as it is, without escaping, so a caller can pass a character
        // reference such as "&#160;142" and have the plist parser resolve it.
        writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                  QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                             "<key>CFBundleVersion</key><string>") +
                      build + "</string></dict></plist>");
        writeFile(bundle + QStringLiteral("/Contents/MacOS/Quillmere"), executable);
        // Sets the mode outright so that it does not depend on the umask of whoever runs the
        // tests. The case modeChangedAfterSigning expects the signature to list exactly 0755 for
        // this file.
        codesign::test::setMode(bundle + QStringLiteral("/Contents/MacOS/Quillmere"), 0755);
        writeFile(bundle + QStringLiteral("/Contents/Resources/empty"), QByteArray());
        writeFile(bundle + QStringLiteral("/Contents/Resources/deep/er/still/large.bin"),
                  largeFile());
        writeFile(bundle + QStringLiteral("/Contents/Resources/") + QLatin1String(kLongName),
                  "a name of 52 characters");
        // The target is relative to the folder of the link, so Contents/MacOS/empty-link leads to
        // Contents/Resources/empty wherever the bundle is placed.
        codesign::test::makeSymlink(QStringLiteral("../Resources/empty"),
                                    bundle + QStringLiteral("/Contents/MacOS/empty-link"));
        // Signing comes after the last file is written, because a file that is added or changed
        // later no longer matches the signature. The hook below uses exactly that.
        if (signer != nullptr) {
            codesign::signBundle(bundle, path(signer));
        }
        // Runs between signing and writing the image, so the image holds the changed bundle
        // together with the signature of the unchanged one.
        if (afterSigning != nullptr) {
            afterSigning(bundle);
        }
        const QString image = folder + QStringLiteral(".dmg");
        // Removes the image an earlier call made under this name, so that the writer starts
        // without one.
        QFile::remove(image);
        mkimage::writeIsoImage(folder.toStdString(), image.toStdString());
    }

    // Shared by makeImage, which writes the file, and the index test, which looks it up by the
    // same name.
    static constexpr const char* kLongName = "a-file-name-longer-than-iso-9660-allows-by-far.txt";

    // The arguments of a publish that succeeds with the images from SetUp. The version 1.4.2, the
    // build 142 and the keys macIntel and macM1 return in the published file names, so
    // publishedImage and the expected names in the tests must change along with them. Callers can
    // append further options to the returned list.
    QStringList publishArgs(const char* out = "public") const {
        return {QStringLiteral("publish"),
                QStringLiteral("--key"),
                path("release.pem"),
                QStringLiteral("--version"),
                QStringLiteral("1.4.2"),
                QStringLiteral("--build"),
                QStringLiteral("142"),
                QStringLiteral("--base-url"),
                QStringLiteral("https://downloads.example.com/quillmere"),
                QStringLiteral("--image"),
                QStringLiteral("macIntel=") + path("intel.dmg"),
                QStringLiteral("--image"),
                QStringLiteral("macM1=") + path("m1.dmg"),
                QStringLiteral("--out"),
                path(out)};
    }

protected:
    // The keys must exist before the images, since makeImage signs with release.pem. The second
    // pair signs nothing here; it serves the cases that need a signer or a verifier other than the
    // release key. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        codesign::generateKeyPair(path("release.pem"), path("release.pub.pem"));
        codesign::generateKeyPair(path("other.pem"), path("other.pub.pem"));
        makeImage("intel", "142", "Intel binary");
        makeImage("m1", "142", "M1 binary");
    }

    // Deleted with the fixture. GoogleTest builds a new fixture for each test, so no published
    // folder or changed image reaches another test.
    QTemporaryDir dir;
};

TEST_F(ReleaseTool, PublishesAFolderThatVerifies) {
    const ToolRun publish = runTool(publishArgs());
    // ASSERT, with the tool's own error text, because everything after this line reads the folder
    // that the run should have written.
    ASSERT_EQ(publish.exitCode, 0) << publish.err;

    QFile manifestFile(path("public/dev=false"));
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    const QJsonObject manifest = QJsonDocument::fromJson(manifestFile.readAll()).object();
    // The URL is made of the base URL, "/images/", and a file name joined from version, build and
    // image key: 1.4.2, 142 and macIntel give Quillmere-1.4.2-142-macIntel.dmg.
    const QString intelUrl = QStringLiteral(
        "https://downloads.example.com/quillmere/images/Quillmere-1.4.2-142-macIntel.dmg");
    // The manifest carries each image's URL as a plain string at its top level, beside the signed
    // object. The signed part has its own images entry, which the helpers further down change.
    EXPECT_EQ(manifest.value(QStringLiteral("macIntel")).toString(), intelUrl);
    EXPECT_TRUE(manifest.value(QStringLiteral("signed")).isObject());
    EXPECT_TRUE(QFile::exists(path("public/images/Quillmere-1.4.2-142-macM1.dmg")));

    const ToolRun verify =
        runTool({QStringLiteral("verify"), path("public"), path("release.pub.pem")});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    EXPECT_THAT(verify.out, HasSubstr("is sound"));
}

// Every file below folder by its path relative to folder, with the SHA-256 of its bytes.
std::map<std::string, std::string> filesIn(const QString& folder) {
    std::map<std::string, std::string> files;
    // Hidden and system entries are included so that a leftover temporary file shows up as a
    // difference too. Folders themselves are not listed. A folder that does not exist gives an
    // empty map, which is how a refused first publish is compared.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile content(file);
        // The word "unreadable" cannot be mistaken for a digest, which is 64 hex digits, so a file
        // that loses its read permission between two snapshots counts as changed.
        files[QDir(folder).relativeFilePath(file).toStdString()] =
            content.open(QIODevice::ReadOnly)
                ? QCryptographicHash::hash(content.readAll(), QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString()
                : "unreadable";
    }
    return files;
}

// A file that cannot be opened reads as empty, the same as a file without content. Parsed as JSON,
// both give an empty object, so the caller's checks fail on the absent fields instead of on the
// read.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The manifest with what signing it at another time changes taken out: the signed payload's issue
// and expiry times and the signature's bytes.
std::string withoutSigningTime(const QByteArray& manifestText) {
    // The payload is JSON carried as Base64 inside the envelope, so two manifests cannot be
    // compared as text: one changed time alters the encoded string. This decodes the payload,
    // drops the changing fields and puts it back as plain JSON. QJsonObject keeps its keys sorted,
    // so equal content gives equal text.
    QJsonObject manifest = QJsonDocument::fromJson(manifestText).object();
    QJsonObject envelope = manifest.value(QStringLiteral("signed")).toObject();
    QJsonObject payload =
        QJsonDocument::fromJson(
            QByteArray::fromBase64(envelope.value(QStringLiteral("payload")).toString().toLatin1()))
            .object();
    // Removing an absent key does nothing, so without these two checks a renamed or dropped time
    // field would go unnoticed here.
    EXPECT_TRUE(payload.contains(QStringLiteral("issued")));
    EXPECT_TRUE(payload.contains(QStringLiteral("expires")));
    payload.remove(QStringLiteral("issued"));
    payload.remove(QStringLiteral("expires"));
    envelope.insert(QStringLiteral("payload"), payload);
    QJsonArray signatures = envelope.value(QStringLiteral("signatures")).toArray();
    for (QJsonValueRef signature : signatures) {
        QJsonObject withoutBytes = signature.toObject();
        withoutBytes.remove(QStringLiteral("sig"));
        // signature is a reference into the array, so the assignment replaces the element itself.
        // Whatever else the signature entry holds stays in the comparison.
        signature = withoutBytes;
    }
    envelope.insert(QStringLiteral("signatures"), signatures);
    manifest.insert(QStringLiteral("signed"), envelope);
    return QJsonDocument(manifest).toJson(QJsonDocument::Compact).toStdString();
}

// Publishing the same release again succeeds and copies nothing: the images stay byte for byte,
// and the manifest names the same release, signed afresh with new issue and expiry times.
TEST_F(ReleaseTool, PublishingAgainOnlySignsTheSameReleaseAfresh) {
    ASSERT_EQ(runTool(publishArgs()).exitCode, 0);
    std::map<std::string, std::string> before = filesIn(path("public"));
    const QByteArray manifestBefore = readAll(path("public/dev=false"));

    const ToolRun again = runTool(publishArgs());
    ASSERT_EQ(again.exitCode, 0) << again.err;

    std::map<std::string, std::string> after = filesIn(path("public"));
    // The comparison of the two maps below would also hold if neither run had written an index, so
    // their presence is checked on its own.
    EXPECT_EQ(before.count("images/Quillmere-1.4.2-142-macIntel.dmg.index"), 1u);
    EXPECT_EQ(before.count("images/Quillmere-1.4.2-142-macM1.dmg.index"), 1u);
    // The manifest is taken out of both maps because its bytes differ from run to run. It must
    // have been there once in each, and is compared separately without its times and signature.
    ASSERT_EQ(before.erase("dev=false"), 1u);
    ASSERT_EQ(after.erase("dev=false"), 1u);
    EXPECT_EQ(after, before) << "the images or their indexes changed";
    EXPECT_EQ(withoutSigningTime(readAll(path("public/dev=false"))),
              withoutSigningTime(manifestBefore));
}

// The signed release in the published folder, checked with the release key.
SignedRelease publishedRelease(const ReleaseTool& f) {
    const QJsonObject manifest =
        QJsonDocument::fromJson(readAll(f.path("public/dev=false"))).object();
    return openSignedRelease(manifest.value(QStringLiteral("signed")),
                             codesign::PublicKey::load(f.path("release.pub.pem")));
}

// The path of a published image by its key in the manifest, macIntel or macM1. Appending ".index"
// gives the path of its index, which lies in the same folder.
QString publishedImage(const ReleaseTool& f, const char* key) {
    return f.path("public/images/Quillmere-1.4.2-142-") + QLatin1String(key) +
           QStringLiteral(".dmg");
}

// A failed open or seek gives an empty array, and a range reaching past the end of the file gives
// fewer bytes than size. Either way a comparison with the expected bytes fails instead of passing
// by accident.
QByteArray bytesAt(const QString& file, qint64 offset, qint64 size) {
    QFile image(file);
    if (!image.open(QIODevice::ReadOnly) || !image.seek(offset)) {
        return {};
    }
    return image.read(size);
}

// One file as seen from either side: filled from the disk by regularFilesOf and from the index
// plus the image by the test below, so that the two can be compared field by field.
struct BundleFile {
    qint64 size = 0;
    unsigned mode = 0;
    QByteArray bytes;
};

// Every regular file of the bundle folder on disk but its signature, by its path in the bundle.
std::map<std::string, BundleFile> regularFilesOf(const QString& bundle) {
    std::map<std::string, BundleFile> files;
    // NoSymLinks leaves out Contents/MacOS/empty-link, which is no regular file and therefore has
    // no place of its own in the index.
    QDirIterator it(bundle, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const std::string relative = QDir(bundle).relativeFilePath(file).toStdString();
        // The signature file is skipped because the index does not list it among its files but
        // places it in a separate field, which the test checks by itself.
        if (relative != delta::signaturePath) {
            const QFileInfo info(file);
            struct stat status {};
            EXPECT_EQ(::lstat(QFile::encodeName(file).constData(), &status), 0) << relative;
            // The mask keeps the permission bits and drops the file type: a regular file with
            // st_mode 0100755 gives 0755, the form in which the index lists modes.
            files[relative] = {info.size(), status.st_mode & 07777u, readAll(file)};
        }
    }
    return files;
}

// Each image's index, signed in the manifest, places every regular file of the bundle (and only
// those) at bytes of the published image that are the file's bytes on disk.
TEST_F(ReleaseTool, PublishedIndexPlacesEveryFileOfTheBundleInTheImage) {
    const ToolRun publish = runTool(publishArgs());
    ASSERT_EQ(publish.exitCode, 0) << publish.err;
    const SignedRelease release = publishedRelease(*this);
    for (const char* key : {"macIntel", "macM1"}) {
        SCOPED_TRACE(key);
        const SignedImage image = release.images.value(QLatin1String(key));
        // When the signed entry of an index cannot be used, index is empty and indexRefusal holds
        // the reason, which is printed here. The lines below dereference index, so the test must
        // stop.
        ASSERT_TRUE(image.index) << image.indexRefusal.toStdString();
        EXPECT_EQ(image.index->url, image.url + QStringLiteral(".index"));
        const QByteArray indexBytes =
            readAll(publishedImage(*this, key) + QStringLiteral(".index"));
        EXPECT_EQ(indexBytes.size(), image.index->size);
        // The signed entry holds the digest as raw bytes, whereas the index lists the digests of
        // its files as hex text. Hence toHex in the loop below and none here.
        EXPECT_EQ(QCryptographicHash::hash(indexBytes, QCryptographicHash::Sha256),
                  image.index->sha256);
        const delta::ImageIndex index = delta::parseImageIndex(indexBytes, image.size);
        EXPECT_EQ(index.bundle, QStringLiteral("Quillmere.app"));

        // key is a const char*, so it is compared through std::string; a plain == would compare
        // addresses. macM1 was made from the folder m1, macIntel from intel.
        const QString bundle =
            path(key == std::string("macM1") ? "m1" : "intel") + QStringLiteral("/Quillmere.app");
        std::map<std::string, BundleFile> expected = regularFilesOf(bundle);
        // The five are Info.plist, the executable, the empty file, large.bin and the file with the
        // long name. The checks that follow make sure the sample still covers the special cases,
        // so that the comparison cannot become trivial when makeImage changes.
        ASSERT_EQ(expected.size(), 5u);
        EXPECT_EQ(expected.count("Contents/MacOS/empty-link"), 0u);
        EXPECT_EQ(expected.at("Contents/Resources/empty").size, 0);
        EXPECT_GT(expected.at("Contents/Resources/deep/er/still/large.bin").size, 1 << 20);
        EXPECT_EQ(expected.count(std::string("Contents/Resources/") + kLongName), 1u);

        std::map<std::string, BundleFile> listed;
        for (const delta::IndexedFile& file : index.files) {
            listed[file.path] = {
                file.data.size, file.mode,
                bytesAt(publishedImage(*this, key), file.data.offset, file.data.size)};
            EXPECT_EQ(QCryptographicHash::hash(listed[file.path].bytes, QCryptographicHash::Sha256)
                          .toHex()
                          .toStdString(),
                      file.data.sha256)
                << file.path;
        }
        // Equal counts here, together with the lookup of every expected path in the loop, prove
        // that the index lists no path beyond the bundle's.
        ASSERT_EQ(listed.size(), expected.size());
        for (const auto& [file, onDisk] : expected) {
            ASSERT_EQ(listed.count(file), 1u) << file << " is not in the index";
            EXPECT_EQ(listed.at(file).size, onDisk.size) << file;
            EXPECT_EQ(listed.at(file).mode, onDisk.mode) << file;
            // Compared inside EXPECT_TRUE so that a mismatch in the file of more than 1 MiB does
            // not print both contents into the test log.
            EXPECT_TRUE(listed.at(file).bytes == onDisk.bytes) << file << " lies elsewhere";
        }
        EXPECT_EQ(bytesAt(publishedImage(*this, key), index.signature.offset, index.signature.size),
                  readAll(bundle + u'/' + QLatin1String(delta::signaturePath)));
    }
}

// The published index of macM1 as JSON, changed by change and written back; with resign, the
// manifest is signed again naming the new bytes, so that only the index itself can be wrong.
void changeIndex(const ReleaseTool& f, const std::function<void(QJsonObject& index)>& change,
                 bool resign = true);

// The manifest's signed payload changed by change and signed again with the release key.
void changeSignedPayload(const ReleaseTool& f,
                         const std::function<void(QJsonObject& payload)>& change) {
    QJsonObject manifest = QJsonDocument::fromJson(readAll(f.path("public/dev=false"))).object();
    QJsonObject envelope = manifest.value(QStringLiteral("signed")).toObject();
    QJsonObject payload =
        QJsonDocument::fromJson(
            QByteArray::fromBase64(envelope.value(QStringLiteral("payload")).toString().toLatin1()))
            .object();
    // change sees the decoded payload and edits it in place. The unsigned top level of the
    // manifest keeps its old values.
    change(payload);
    // The same bytes are signed and then encoded into the envelope. Serialising the payload a
    // second time for either step would risk a signature over different bytes.
    const QByteArray payloadBytes = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    // DSSE does not sign the payload alone but an encoding that also contains the payload type and
    // both lengths. A signature over payloadBytes by itself would not verify.
    const QByteArray signature = codesign::signMessage(
        f.path("release.pem"), codesign::dssePreAuthEncoding(releasePayloadType, payloadBytes));
    envelope.insert(QStringLiteral("payload"), QString::fromLatin1(payloadBytes.toBase64()));
    QJsonArray signatures = envelope.value(QStringLiteral("signatures")).toArray();
    // Only sig is replaced; the other fields of the first signature stay valid because the key is
    // still the release key. The envelope ends up with this one signature.
    QJsonObject first = signatures.at(0).toObject();
    first.insert(QStringLiteral("sig"), QString::fromLatin1(signature.toBase64()));
    envelope.insert(QStringLiteral("signatures"), QJsonArray{first});
    manifest.insert(QStringLiteral("signed"), envelope);
    writeFile(f.path("public/dev=false"), QJsonDocument(manifest).toJson());
}

// The index entry of macM1 in the signed payload, changed by change.
void changeSignedIndexEntry(const ReleaseTool& f,
                            const std::function<void(QJsonObject& entry)>& change) {
    // QJsonObject has value semantics: each value() call gives a copy. Every changed level must
    // therefore be inserted into its parent, from the entry outwards, or the change would be lost.
    changeSignedPayload(f, [&change](QJsonObject& payload) {
        QJsonObject images = payload.value(QStringLiteral("images")).toObject();
        QJsonObject image = images.value(QStringLiteral("macM1")).toObject();
        QJsonObject entry = image.value(QStringLiteral("index")).toObject();
        change(entry);
        image.insert(QStringLiteral("index"), entry);
        images.insert(QStringLiteral("macM1"), image);
        payload.insert(QStringLiteral("images"), images);
    });
}

void changeIndex(const ReleaseTool& f, const std::function<void(QJsonObject& index)>& change,
                 bool resign) {
    const QString file = publishedImage(f, "macM1") + QStringLiteral(".index");
    QJsonObject index = QJsonDocument::fromJson(readAll(file)).object();
    change(index);
    // These bytes are written to the file and also measured and hashed for the signed entry, so
    // the entry describes exactly what lies on disk.
    const QByteArray bytes = QJsonDocument(index).toJson(QJsonDocument::Compact);
    QFile::remove(file);
    writeFile(file, bytes);
    // Without signing again, the manifest keeps naming the former size and digest, which is what a
    // test of the digest check itself needs.
    if (resign) {
        changeSignedIndexEntry(f, [&bytes](QJsonObject& entry) {
            entry.insert(QStringLiteral("size"), bytes.size());
            entry.insert(QStringLiteral("sha256"),
                         QString::fromLatin1(
                             QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        });
    }
}

// The index file entry with path, within the index JSON.
void changeFileEntry(QJsonObject& index, const char* path,
                     const std::function<void(QJsonObject& entry)>& change) {
    // Works on a copy of the array and puts it back at the end. If no entry has the path, the
    // index stays as it was, and a refusal case built on it then fails because verify finds
    // nothing wrong.
    QJsonArray files = index.value(QStringLiteral("files")).toArray();
    for (QJsonValueRef value : files) {
        QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("path")).toString() == QLatin1String(path)) {
            change(entry);
            value = entry;
        }
    }
    index.insert(QStringLiteral("files"), files);
}

// An absent path gives an empty object, not an error.
QJsonObject fileEntry(const QJsonObject& index, const char* path) {
    for (const QJsonValue& value : index.value(QStringLiteral("files")).toArray()) {
        if (value.toObject().value(QStringLiteral("path")).toString() == QLatin1String(path)) {
            return value.toObject();
        }
    }
    return {};
}

struct VerifyRefusalCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get all
    // they need from the fixture.
    void (*spoil)(const ReleaseTool& fixture);
    // A file name in the fixture's folder. The case anotherKey leaves the published folder
    // untouched and is refused through this field alone.
    const char* publicKey;
    const char* message;
};

class VerifyRefusals : public ReleaseTool,
                       public ::testing::WithParamInterface<VerifyRefusalCase> {};

TEST_P(VerifyRefusals, SaysWhatFailed) {
    const VerifyRefusalCase& c = GetParam();
    // Each case starts from a complete publish, so that the refusal can only come from what spoil
    // changes or from the key given to verify.
    ASSERT_EQ(runTool(publishArgs()).exitCode, 0);
    c.spoil(*this);
    const ToolRun verify = runTool({QStringLiteral("verify"), path("public"), path(c.publicKey)});
    // Exit code 1 means the folder was refused; a mistake in the arguments gives 2. The exact
    // value keeps a wrongly built command line from passing as a refusal.
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_THAT(verify.err, HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyRefusals,
    ::testing::Values(
        VerifyRefusalCase{"changedImage",
                          [](const ReleaseTool& f) {
                              QFile image(f.path("public/images/Quillmere-1.4.2-142-macM1.dmg"));
                              ASSERT_TRUE(image.open(QIODevice::ReadWrite));
                              // Overwrites one byte and keeps the length, so the size check still
                              // passes and the digest has to catch it. ISO 9660 reserves the first
                              // 32,768 bytes of an image, so offset 100 belongs to no file of the
                              // bundle.
                              image.seek(100);
                              image.write("x");
                          },
                          "release.pub.pem", "does not have the signed SHA-256 digest"},
        VerifyRefusalCase{"longerImage",
                          [](const ReleaseTool& f) {
                              QFile image(f.path("public/images/Quillmere-1.4.2-142-macIntel.dmg"));
                              ASSERT_TRUE(image.open(QIODevice::Append));
                              image.write("x");
                          },
                          "release.pub.pem", "but the signed size is"},
        VerifyRefusalCase{"expiredManifest",
                          [](const ReleaseTool& f) {
                              // Calls the library directly because the issue time can be set there
                              // through now. The same Intel image goes under the same name, so it
                              // does not count as a replacement; only the manifest is written
                              // anew, as of 31 days ago. The case relies on a manifest being valid
                              // for less than that.
                              release::PublishOptions options;
                              options.keyPath = f.path("release.pem");
                              options.version = QStringLiteral("1.4.2");
                              options.build = 142;
                              options.baseUrl = QStringLiteral("https://d.example/q");
                              options.images.insert(QStringLiteral("macIntel"),
                                                    f.path("intel.dmg"));
                              options.outDir = f.path("public");
                              options.now = QDateTime::currentDateTimeUtc().addDays(-31);
                              release::publish(options);
                          },
                          "release.pub.pem", "expired on"},
        VerifyRefusalCase{"anotherKey", [](const ReleaseTool&) {}, "other.pub.pem",
                          "no valid signature by this installer's signer"},
        // The index, whose bytes the signed entry names.
        VerifyRefusalCase{
            "indexBytesOtherThanSigned",
            [](const ReleaseTool& f) {
                changeIndex(
                    f,
                    [](QJsonObject& index) {
                        // The new name is as long as Quillmere.app, so the change does not
                        // lengthen the index and the refusal comes from its digest, not from its
                        // size.
                        index.insert(QStringLiteral("bundle"), QStringLiteral("Quillmere.apq"));
                    },
                    false);
            },
            "release.pub.pem", "macM1.dmg.index does not have the signed SHA-256 digest"},
        VerifyRefusalCase{"indexLongerThanSigned",
                          [](const ReleaseTool& f) {
                              QFile index(publishedImage(f, "macM1") + QStringLiteral(".index"));
                              ASSERT_TRUE(index.open(QIODevice::Append));
                              // A trailing space leaves the JSON valid, so only the length gives
                              // the change away.
                              index.write(" ");
                          },
                          "release.pub.pem", "but the signed index size is"},
        VerifyRefusalCase{"indexMissing",
                          [](const ReleaseTool& f) {
                              QFile::remove(publishedImage(f, "macM1") + QStringLiteral(".index"));
                          },
                          "release.pub.pem", "the index for macM1"},
        VerifyRefusalCase{"indexNotBesideItsImage",
                          [](const ReleaseTool& f) {
                              // The file name stays right and the payload is signed again, so what
                              // remains wrong is the place the URL points to.
                              changeSignedIndexEntry(f, [](QJsonObject& entry) {
                                  entry.insert(
                                      QStringLiteral("url"),
                                      QStringLiteral("https://elsewhere.example/"
                                                     "Quillmere-1.4.2-142-macM1.dmg.index"));
                              });
                          },
                          "release.pub.pem", "is not published beside its image"},
        VerifyRefusalCase{
            "indexEntryMalformed",
            [](const ReleaseTool& f) {
                // The manifest's signature is valid here; the entry is refused for its content,
                // since a size cannot be negative.
                changeSignedIndexEntry(
                    f, [](QJsonObject& entry) { entry.insert(QStringLiteral("size"), -1); });
            },
            "release.pub.pem", "the signed entry of macM1 names an index the installer cannot use"},
        // An index signed as it is, that lies about the image.
        VerifyRefusalCase{"wrongOffset",
                          [](const ReleaseTool& f) {
                              changeIndex(f, [](QJsonObject& index) {
                                  changeFileEntry(index, "Contents/Info.plist",
                                                  [](QJsonObject& entry) {
                                                      // Size and digest stay those of Info.plist, but the
                                                      // range now covers the start of the image, whose
                                                      // bytes hash to something else.
                                                      entry.insert(QStringLiteral("offset"), 0);
                                                  });
                              });
                          },
                          "release.pub.pem",
                          "which the index lists as Contents/Info.plist, do not hash to the "
                          "digest it lists"},
        VerifyRefusalCase{
            "wrongDigest",
            [](const ReleaseTool& f) {
                changeIndex(f, [](QJsonObject& index) {
                    changeFileEntry(index, "Contents/MacOS/Quillmere", [](QJsonObject& entry) {
                        // 64 hex digits are the right form for a SHA-256 digest, so the entry
                        // still parses and the refusal comes from hashing the range.
                        entry.insert(QStringLiteral("sha256"), QString(64, u'0'));
                    });
                });
            },
            "release.pub.pem", "which the index lists as Contents/MacOS/Quillmere, do not hash"},
        VerifyRefusalCase{"overlappingRanges",
                          [](const ReleaseTool& f) {
                              changeIndex(f, [](QJsonObject& index) {
                                  const QJsonValue offset =
                                      fileEntry(index, "Contents/Info.plist").value("offset");
                                  changeFileEntry(index, "Contents/MacOS/Quillmere",
                                                  [&offset](QJsonObject& entry) {
                                                      // The executable's entry keeps its own size and
                                                      // digest, so its range would fail the hash check as
                                                      // well. The expected message shows that the overlap
                                                      // is what gets reported.
                                                      entry.insert(QStringLiteral("offset"),
                                                                   offset);
                                                  });
                              });
                          },
                          "release.pub.pem",
                          "the bytes of Contents/Info.plist overlap those of "
                          "Contents/MacOS/Quillmere"},
        // Each range hashes to its digest, but two files swapped places: only the bundle's
        // signature tells.
        VerifyRefusalCase{
            "filesSwapped",
            [](const ReleaseTool& f) {
                changeIndex(f, [](QJsonObject& index) {
                    // Both entries are copied before either is changed. Reading the second one
                    // after the first change would give no swap, since one entry's data would
                    // already be overwritten.
                    const QJsonObject plist = fileEntry(index, "Contents/Info.plist");
                    const QJsonObject executable = fileEntry(index, "Contents/MacOS/Quillmere");
                    const auto takeData = [](const QJsonObject& from) {
                        // Captures from by value, because the returned function is used after
                        // takeData has ended. Path and mode are not copied, so each entry keeps
                        // its name and takes over only the other's bytes.
                        return [from](QJsonObject& entry) {
                            for (const char* key : {"offset", "size", "sha256"}) {
                                entry.insert(QLatin1String(key), from.value(key));
                            }
                        };
                    };
                    changeFileEntry(index, "Contents/Info.plist", takeData(executable));
                    changeFileEntry(index, "Contents/MacOS/Quillmere", takeData(plist));
                });
            },
            "release.pub.pem", "the index lists Contents/Info.plist with SHA-256"},
        VerifyRefusalCase{"fileLeftOut",
                          [](const ReleaseTool& f) {
                              changeIndex(f, [](QJsonObject& index) {
                                  QJsonArray files = index.value(QStringLiteral("files")).toArray();
                                  // The expected message names Contents/Resources/empty, which is
                                  // the last of the sample's paths in sorted order. A new sample
                                  // file that sorts after it would change which one is left out
                                  // here.
                                  files.removeLast();
                                  index.insert(QStringLiteral("files"), files);
                              });
                          },
                          "release.pub.pem",
                          "the index leaves out Contents/Resources/empty, which the bundle's "
                          "signature lists"},
        VerifyRefusalCase{"signatureRangeElsewhere",
                          [](const ReleaseTool& f) {
                              changeIndex(f, [](QJsonObject& index) {
                                  QJsonObject signature =
                                      index.value(QStringLiteral("signature")).toObject();
                                  signature.insert(QStringLiteral("offset"), 0);
                                  index.insert(QStringLiteral("signature"), signature);
                              });
                          },
                          "release.pub.pem",
                          "does not hold Quillmere.app/Contents/_CodeSignature/signature.json"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused publish writes nothing: the output folder stays as it was.
struct PublishRefusalCase {
    const char* name;
    // Prepares the refusal and answers the publish arguments to refuse.
    QStringList (*prepare)(ReleaseTool& fixture);
    const char* message;
};

// Lets GoogleTest print a case by its name. Without it, the raw bytes of the struct would be
// printed, and those are pointers that can differ from run to run.
std::ostream& operator<<(std::ostream& out, const PublishRefusalCase& c) {
    return out << c.name;
}

class PublishRefusals : public ReleaseTool,
                        public ::testing::WithParamInterface<PublishRefusalCase> {};

// The publish arguments with an installer bundle signed by signer.
QStringList withInstallerSignedBy(ReleaseTool& f, const char* signer) {
    // A minimal bundle of one file, enough to carry a signature. The publish key remains
    // release.pem, so the signer passed here decides the outcome: other.pem must be refused,
    // release.pem accepted.
    const QString installer = f.path("Installer.app");
    writeFile(installer + QStringLiteral("/Contents/MacOS/installer"), "installer");
    codesign::signBundle(installer, f.path(signer));
    return f.publishArgs() << QStringLiteral("--installer") << installer;
}

TEST_P(PublishRefusals, SayWhyAndWriteNothing) {
    const PublishRefusalCase& c = GetParam();
    const QStringList args = c.prepare(*this);
    // Taken after prepare, because a case may publish or alter files itself. Where nothing was
    // published yet, the map is empty, and the refused run must leave it so.
    const std::map<std::string, std::string> before = filesIn(path("public"));

    const ToolRun publish = runTool(args);

    EXPECT_EQ(publish.exitCode, 1);
    EXPECT_THAT(publish.err, HasSubstr(c.message));
    EXPECT_EQ(filesIn(path("public")), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishRefusals,
    ::testing::Values(
        PublishRefusalCase{"buildOtherThanTheApplications",
                           [](ReleaseTool& f) {
                               // Only one of the two images disagrees with --build, which shows
                               // that a single mismatch is enough to refuse the whole release.
                               f.makeImage("m1", "141", "M1 binary");
                               return f.publishArgs();
                           },
                           "--build 142 differs from CFBundleVersion 141"},
        PublishRefusalCase{"replacingAPublishedImage",
                           [](ReleaseTool& f) {
                               EXPECT_EQ(runTool(f.publishArgs()).exitCode, 0);
                               // Version, build and key stay the same, so the image would be
                               // published under a name that is already taken by other bytes.
                               f.makeImage("intel", "142", "another Intel binary");
                               return f.publishArgs();
                           },
                           "already published with other bytes"},
        PublishRefusalCase{"replacingAPublishedIndex",
                           [](ReleaseTool& f) {
                               EXPECT_EQ(runTool(f.publishArgs()).exitCode, 0);
                               // The image itself is unchanged and would pass; only its index
                               // differs. The snapshot follows this write, so the refused run must
                               // leave even these two bytes in place.
                               writeFile(publishedImage(f, "macM1") + QStringLiteral(".index"),
                                         "{}");
                               return f.publishArgs();
                           },
                           "macM1.dmg.index is already published with other bytes"},
        PublishRefusalCase{"unsignedBundle",
                           [](ReleaseTool& f) {
                               // makeImage clears the folder first, so no signature from SetUp
                               // remains in the bundle.
                               f.makeImage("m1", "142", "M1 binary", nullptr);
                               return f.publishArgs();
                           },
                           "holds no signed bundle"},
        PublishRefusalCase{"bundleOfAnotherSigner",
                           [](ReleaseTool& f) {
                               f.makeImage("m1", "142", "M1 binary", "other.pem");
                               return f.publishArgs();
                           },
                           "signed by another signer"},
        PublishRefusalCase{
            "fileChangedAfterSigning",
            [](ReleaseTool& f) {
                // The index is made from the image and so lists the digest of the longer
                // executable, while the signature still lists that of the file as signed.
                f.makeImage("m1", "142", "M1 binary", "release.pem", [](const QString& bundle) {
                    codesign::test::appendToFile(
                        bundle + QStringLiteral("/Contents/MacOS/Quillmere"), "!");
                });
                return f.publishArgs();
            },
            "the index lists Contents/MacOS/Quillmere with SHA-256"},
        PublishRefusalCase{
            "modeChangedAfterSigning",
            [](ReleaseTool& f) {
                f.makeImage("m1", "142", "M1 binary", "release.pem", [](const QString& bundle) {
                    // The bytes stay the same, so the mode is the one thing that differs from the
                    // signature.
                    codesign::test::setMode(bundle + QStringLiteral("/Contents/MacOS/Quillmere"),
                                            0700);
                });
                return f.publishArgs();
            },
            "with mode 0700, but the bundle's signature lists 0755"},
        PublishRefusalCase{
            "fileAddedAfterSigning",
            [](ReleaseTool& f) {
                f.makeImage("m1", "142", "M1 binary", "release.pem", [](const QString& bundle) {
                    writeFile(bundle + QStringLiteral("/Contents/extra"), "extra");
                });
                return f.publishArgs();
            },
            "the index lists Contents/extra, which the bundle's signature does not "
            "list"},
        PublishRefusalCase{"keyThatDidNotSignTheInstaller",
                           [](ReleaseTool& f) { return withInstallerSignedBy(f, "other.pem"); },
                           "did not sign the installer"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool reads the build of an image's application as the installer reads a bundle's: white
// space around CFBundleVersion, ASCII or not, is left out of the number.
TEST_F(ReleaseTool, APaddedBuildReadsAsTheInstallerReadsIt) {
    // The same white space in different spellings: plain characters, a no-break space and an em
    // space as character references, and a no-break space and a line separator as UTF-8 bytes. A
    // reader that trims only ASCII would fail on the last three.
    const char* const paddings[] = {" 142\n", "\t142 ", "&#160;142", "142&#x2003;",
                                    "\xc2\xa0 142 \xe2\x80\xa8"};
    for (const char* build : paddings) {
        // Each round replaces both the folder and the image, so the two readers below see the same
        // Info.plist.
        makeImage("m1", build, "M1 binary");
        const std::optional<qint64> installerReads = bundleBuildOf(path("m1/Quillmere.app"));
        // Checked against the number first: the comparison on the next line would also hold if
        // both readers found no build at all.
        EXPECT_EQ(installerReads, 142) << build;
        EXPECT_EQ(release::bundleVersionInImage(path("m1.dmg")), installerReads) << build;
    }
}

TEST_F(ReleaseTool, PublishAcceptsTheKeyThatSignedTheInstaller) {
    // The counterpart of keyThatDidNotSignTheInstaller. Without it, a tool that refused any
    // --installer would pass the refusal case.
    const ToolRun publish = runTool(withInstallerSignedBy(*this, "release.pem"));
    EXPECT_EQ(publish.exitCode, 0) << publish.err;
}

TEST_F(ReleaseTool, WrongUsageExplainsItself) {
    EXPECT_EQ(runTool({QStringLiteral("--help")}).exitCode, 0);
    // Each list fails before any publishing or verifying can start: no command, an unknown one, a
    // missing key, an option without its value, and a build that is no whole number.
    const QStringList wrong[] = {
        {},
        {QStringLiteral("frobnicate")},
        {QStringLiteral("verify"), path("public")},
        {QStringLiteral("publish"), QStringLiteral("--key")},
        {QStringLiteral("publish"), QStringLiteral("--build"), QStringLiteral("1.4")},
    };
    for (const QStringList& args : wrong) {
        const ToolRun run = runTool(args);
        // Code 2 separates a wrong command line from a refused release, which gives 1, so a script
        // can tell the two apart.
        EXPECT_EQ(run.exitCode, 2) << args.join(u' ').toStdString();
        EXPECT_THAT(run.err, HasSubstr("Usage:"));
    }
}

}  // namespace
}  // namespace qm
