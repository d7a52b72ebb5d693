/*
 * Builds application bundles with repeatable content, signs them with a key made for the test, and
 * either installs them or packs them into an image that a local server offers next to its index.
 * SetUp has to run first, since signing, publishing and requests all use its key and folders. A
 * test then installs one content, publishes another, turns the returned image description into a
 * request and runs the update on it. The tree comparison at the end tells whether two folders hold
 * the same entries.
 */
#include "update_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "codesign/codesign.h"
#include "codesign/message_signature.h"
#include "image_index_builder.h"
#include "image_writer.h"
#include "release_format/image_index.h"

namespace qm::delta::testing {
namespace {

// Starts with the path in angle brackets and fills up with the high bytes of a linear congruential
// generator seeded from the path, so the same path and size give the same bytes again. The high
// byte is used because the low bits of such a generator repeat after short periods. A size shorter
// than the tag cuts the tag, and size 0 gives an empty array.
QByteArray uniqueBytes(const QString& path, qint64 size) {
    QByteArray bytes = ("<" + path.toUtf8() + ">").repeated(1);
    quint32 state = qHash(path) | 1;
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        bytes.append(static_cast<char>(state >> 24));
    }
    bytes.truncate(size);
    return bytes;
}

// A file that can't be opened gives the same empty array as an empty file.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because the ASSERT macros need it. A failed one records the failure and leaves only
// this function; the caller goes on.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

}  // namespace

BundleContent build141() {
    BundleContent content;
    const auto add = [&content](const QString& path, qint64 size, int mode = 0644) {
        // The version is part of the seed and of the leading tag, which is six characters longer
        // than the path: "<", "@141" and ">". The quit test relies on that length when it swaps
        // the tag for one of 142.
        content.files[path] = BundleFile{uniqueBytes(path + QStringLiteral("@141"), size), mode};
    };
    content.files[QStringLiteral("Contents/Info.plist")] = BundleFile{
        "<plist><dict><key>CFBundleVersion</key><string>141</string></dict></plist>\n", 0644};
    add(QStringLiteral("Contents/MacOS/Quillmere"), 200 * 1024, 0755);
    for (int i = 0; i < 20; ++i) {
        // Names run from r00.dat to r19.dat and each file is 2 KiB larger than the one before,
        // from 20 KiB to 58 KiB, so no two have the same size.
        add(QStringLiteral("Contents/Resources/r%1.dat").arg(i, 2, 10, QChar(u'0')),
            20 * 1024 + i * 2 * 1024);
    }
    add(QStringLiteral("Contents/Resources/large.bin"), 300 * 1024);
    content.files[QStringLiteral("Contents/Resources/empty")] = BundleFile{QByteArray(), 0644};
    content.symlinks[QStringLiteral("Contents/Resources/current")] = QStringLiteral("r00.dat");
    return content;
}

void UpdateFixture::SetUp() {
    ASSERT_TRUE(root.isValid());
    privateKey = root.filePath(QStringLiteral("release.key.pem"));
    codesign::generateKeyPair(privateKey, root.filePath(QStringLiteral("release.pub.pem")));
    // Read back from the private key file, so the pair must have been generated before.
    key = codesign::publicKeyOfPrivateKey(privateKey);
    QDir().mkpath(root.filePath(QStringLiteral("site/images")));
    QDir().mkpath(root.filePath(QStringLiteral("Applications")));
    QDir().mkpath(root.filePath(QStringLiteral("download")));
    server.setStaticFolder(root.filePath(QStringLiteral("site")));
    ASSERT_TRUE(server.start());
}

// The signature comes last, after contents, modes and links are in place, so that it is made over
// the finished bundle. The folder must not already hold the content's links, because symlink()
// fails on an existing name.
void UpdateFixture::writeSignedBundle(const QString& folder, const BundleContent& content) const {
    const QString bundle = folder + QStringLiteral("/Quillmere.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents"));
    for (const auto& [path, file] : content.files) {
        writeFile(bundle + u'/' + path, file.content);
        ::chmod(QFile::encodeName(bundle + u'/' + path).constData(), file.mode);
    }
    for (const auto& [path, target] : content.symlinks) {
        // A link may be the first entry in its folder, which writeFile would then not have
        // created.
        QDir().mkpath(QFileInfo(bundle + u'/' + path).path());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(bundle + u'/' + path).constData()),
                  0);
    }
    const codesign::PublicKey signer = codesign::signBundle(bundle, privateKey);
    ASSERT_TRUE(signer == *key);
}

void UpdateFixture::install(const BundleContent& content) {
    writeSignedBundle(root.filePath(QStringLiteral("Applications")), content);
}

QString UpdateFixture::imagePath(const QString& name) const {
    return root.filePath(QStringLiteral("site/images/") + name);
}

// Each name has its own stage folder, so images published under different names don't mix their
// files. Size and hashes are taken from the finished image and index text, and so describe what
// the server hands out.
SignedImage UpdateFixture::publish(const BundleContent& content, const QString& name) {
    const QString stage = root.filePath(QStringLiteral("stage-") + name);
    writeSignedBundle(stage, content);
    mkimage::writeIsoImage(stage.toStdString(), imagePath(name).toStdString());
    const QByteArray image = readAll(imagePath(name));

    // The index as publishing writes it, from the image's bytes.
    const QByteArray indexText = release::imageIndexOf(imagePath(name), *key);
    writeFile(imagePath(name) + QStringLiteral(".index"), indexText);

    const QString base = server.baseUrl().toString();
    SignedImage signedImage;
    signedImage.url = base + imageUrlPath(name);
    signedImage.size = image.size();
    signedImage.sha256 = QCryptographicHash::hash(image, QCryptographicHash::Sha256);
    signedImage.index =
        SignedIndexRef{base + imageUrlPath(name) + QStringLiteral(".index"), indexText.size(),
                       QCryptographicHash::hash(indexText, QCryptographicHash::Sha256)};
    return signedImage;
}

QByteArray UpdateFixture::publishedIndex(const SignedImage& image) const {
    return readAll(imagePath(QUrl(image.url).fileName()) + QStringLiteral(".index"));
}

// Size and hash change together with the file, so the reference still matches the served bytes and
// a test can present an altered index under a correct hash. The image must already have an index
// reference, as publish() gives it.
void UpdateFixture::replaceIndex(SignedImage& image, const QByteArray& text) const {
    writeFile(imagePath(QUrl(image.url).fileName()) + QStringLiteral(".index"), text);
    image.index->size = text.size();
    image.index->sha256 = QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

DeltaRequest UpdateFixture::requestFor(const SignedImage& image) const {
    return DeltaRequest{
        .image = image,
        .installedBundle = installedBundle(),
        .trustedKey = *key,
        .folder = assemblyFolder(),
        .staging = {},
        .options = {},
        .resume = ResumeOptions{3, std::chrono::milliseconds(10), 64 * 1024},
    };
}

// The callbacks record into the fixture. progressCalls is not reset here, so it adds up over
// several updates in one test, while neededTold keeps the last value told.
test::Outcome<AssembledUpdate> UpdateFixture::update(const DeltaRequest& request) {
    DeltaCallbacks callbacks{
        [this](qint64 toFetch, qint64) { neededTold = toFetch; },
        [this](qint64, qint64) { ++progressCalls; },
        {},
    };
    return test::outcomeOf(assembleUpdate(request, callbacks));
}

// Returns an empty string when the trees agree, else the first difference found. Each entry
// becomes a text with its octal type and mode, plus a link's target or a file's hash: a plain file
// starts with "100644 ", a folder is just "40755". Owners and times are not compared.
QString treeDifference(const QString& expected, const QString& actual) {
    const auto listing = [](const QString& folder) {
        std::map<QString, QString> entries;
        // Hidden brings in dot files and System brings in links whose target doesn't exist;
        // without them such entries would go unnoticed.
        QDirIterator it(folder,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            struct stat status {};
            ::lstat(QFile::encodeName(path).constData(), &status);
            QString description = QString::number(status.st_mode, 8);
            // Links are tested first because isFile() follows them and is also true for a link to
            // a file.
            if (info.isSymLink()) {
                char target[4096];
                const ssize_t length =
                    ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
                // readlink adds no terminating zero, so the length is passed along; its -1 on
                // failure becomes an empty target.
                description +=
                    QStringLiteral(" -> ") +
                    QString::fromUtf8(target, static_cast<qsizetype>(std::max<ssize_t>(length, 0)));
            } else if (info.isFile()) {
                description +=
                    u' ' + QString::fromLatin1(
                               QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256)
                                   .toHex());
            }
            // Relative keys make the two trees comparable although their roots differ.
            entries[QDir(folder).relativeFilePath(path)] = description;
        }
        return entries;
    };
    const auto want = listing(expected);
    const auto got = listing(actual);
    for (const auto& [path, description] : want) {
        const auto found = got.find(path);
        if (found == got.end()) {
            return path + QStringLiteral(" is missing");
        }
        if (found->second != description) {
            return path + QStringLiteral(": ") + found->second + QStringLiteral(" instead of ") +
                   description;
        }
    }
    // The first loop finds missing and differing entries; this one finds those that only the
    // actual tree has.
    for (const auto& [path, description] : got) {
        if (!want.contains(path)) {
            return path + QStringLiteral(" is not expected");
        }
    }
    return {};
}

}  // namespace qm::delta::testing
