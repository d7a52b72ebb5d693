// The image index: what it writes reads back the same, and every index that could address bytes
// it should not is refused with a text that says why.
#include <gmock/gmock.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "release_format/image_index.h"

namespace qm::delta {
namespace {

using ::testing::HasSubstr;

constexpr qint64 kImageSize = 1 << 20;
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// A sound index: the signature and three files, one of them empty, in sectors of their own.
ImageIndex sampleIndex() {
    ImageIndex index;
    index.imageSize = kImageSize;
    index.bundle = QStringLiteral("Quillmere.app");
    index.signature = {4096, 900, kDigestA};
    index.files = {
        {"Contents/Info.plist", 0644, {8192, 300, kDigestB}},
        {"Contents/MacOS/Quillmere", 0755, {10240, 70000, kDigestA}},
        {"Contents/Resources/empty", 0644, {0, 0, kDigestB}},
    };
    return index;
}

TEST(ImageIndex, ReadsBackWhatItWrites) {
    ImageIndex index = sampleIndex();
    std::swap(index.files[0], index.files[2]);  // written sorted whatever the order given
    const QByteArray json = imageIndexJson(index);
    EXPECT_EQ(parseImageIndex(json, kImageSize), sampleIndex());
    EXPECT_EQ(imageIndexJson(sampleIndex()), json);
}

// A file entry of the sample as JSON, to put into an index.
QJsonObject fileEntry(const char* path, qint64 offset, qint64 size,
                      const std::string& digest = kDigestA) {
    return QJsonObject{{"path", path},
                       {"mode", "0644"},
                       {"offset", offset},
                       {"size", size},
                       {"sha256", QString::fromStdString(digest)}};
}

QJsonObject sampleJson() {
    return QJsonDocument::fromJson(imageIndexJson(sampleIndex())).object();
}

QByteArray withFiles(const QJsonArray& extra) {
    QJsonObject object = sampleJson();
    QJsonArray files = object.value("files").toArray();
    for (const QJsonValue& file : extra) {
        files.append(file);
    }
    object.insert("files", files);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray withKey(const char* key, const QJsonValue& value) {
    QJsonObject object = sampleJson();
    object.insert(key, value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray withFirstFileKey(const char* key, const QJsonValue& value) {
    QJsonObject object = sampleJson();
    QJsonArray files = object.value("files").toArray();
    QJsonObject first = files.at(0).toObject();
    first.insert(key, value);
    files.replace(0, first);
    object.insert("files", files);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

struct RefusalCase {
    const char* name;
    std::function<QByteArray()> json;
    const char* refusal;
    qint64 imageSize = kImageSize;
};

class ImageIndexRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ImageIndexRefusals, SayWhy) {
    const RefusalCase& c = GetParam();
    try {
        parseImageIndex(c.json(), c.imageSize);
        FAIL() << "accepted, yet should be refused: " << c.refusal;
    } catch (const ImageIndexRefused& refused) {
        EXPECT_THAT(refused.text().toStdString(), HasSubstr(c.refusal));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageIndexRefusals,
    ::testing::Values(
        RefusalCase{"offsetOutsideTheImage",
                    [] { return withFiles({fileEntry("Contents/late", kImageSize + 2048, 1)}); },
                    "the file \"Contents/late\": bytes 1050624 to 1050625 lie outside the image"},
        RefusalCase{"sizeBeyondTheImage",
                    [] { return withFiles({fileEntry("Contents/long", kImageSize - 10, 11)}); },
                    "the file \"Contents/long\": bytes 1048566 to 1048577 lie outside the image"},
        RefusalCase{"signatureOutsideTheImage",
                    [] {
                        return withKey("signature",
                                       QJsonObject{{"offset", kImageSize},
                                                   {"size", 1},
                                                   {"sha256", QString::fromStdString(kDigestA)}});
                    },
                    "the signature: bytes 1048576 to 1048577 lie outside the image"},
        RefusalCase{"overlappingFiles",
                    [] { return withFiles({fileEntry("Contents/inside", 10240 + 69999, 10)}); },
                    "the bytes of Contents/MacOS/Quillmere overlap those of Contents/inside"},
        RefusalCase{"fileOverlappingTheSignature",
                    [] { return withFiles({fileEntry("Contents/over", 4000, 200)}); },
                    "the bytes of Contents/over overlap those of the signature"},
        RefusalCase{"digestInCapitals",
                    [] { return withFirstFileKey("sha256", QString(64, u'A')); },
                    "the file \"Contents/Info.plist\": \"sha256\" is not 64 lower-case hex"},
        RefusalCase{"digestTooShort", [] { return withFirstFileKey("sha256", QString(63, u'a')); },
                    "\"sha256\" is not 64 lower-case hex digits"},
        RefusalCase{"parentPath", [] { return withFiles({fileEntry("../x", 200000, 1)}); },
                    "the path \"../x\" is not relative to the bundle"},
        RefusalCase{"parentInsidePath",
                    [] { return withFiles({fileEntry("Contents/../../x", 200000, 1)}); },
                    "the path \"Contents/../../x\" is not relative to the bundle"},
        RefusalCase{"absolutePath", [] { return withFiles({fileEntry("/x", 200000, 1)}); },
                    "the path \"/x\" is not relative to the bundle"},
        RefusalCase{"emptyPart", [] { return withFiles({fileEntry("a//b", 200000, 1)}); },
                    "the path \"a//b\" is not relative to the bundle"},
        RefusalCase{"emptyPath", [] { return withFiles({fileEntry("", 200000, 1)}); },
                    "the path \"\" is not relative to the bundle"},
        RefusalCase{"duplicatePath",
                    [] { return withFiles({fileEntry("Contents/Info.plist", 200000, 1)}); },
                    "the path \"Contents/Info.plist\" is listed twice"},
        RefusalCase{"signatureListedAsAFile",
                    [] {
                        return withFiles(
                            {fileEntry("Contents/_CodeSignature/signature.json", 200000, 1)});
                    },
                    "the path \"Contents/_CodeSignature/signature.json\" is listed twice"},
        RefusalCase{"wrongFormat", [] { return withKey("format", "qm-image-index/2"); },
                    "its format is not qm-image-index/1"},
        RefusalCase{"duplicateKey",
                    [] {
                        QByteArray json = imageIndexJson(sampleIndex());
                        json.replace("\"bundle\":", "\"bundle\":\"Other.app\",\"bundle\":");
                        return json;
                    },
                    "the key \"bundle\" occurs twice in one object"},
        RefusalCase{"wrongImageSize", [] { return imageIndexJson(sampleIndex()); },
                    "it describes an image of 1048576 bytes, not the signed 1048577",
                    kImageSize + 1},
        RefusalCase{"modeBeyondPermissionBits", [] { return withFirstFileKey("mode", "0644 "); },
                    "\"mode\" is not four octal digits"},
        RefusalCase{"fractionalOffset", [] { return withFirstFileKey("offset", 8192.5); },
                    "\"offset\" is not a non-negative integer"},
        RefusalCase{"bundleWithSlash", [] { return withKey("bundle", "a/Quillmere.app"); },
                    "\"bundle\" is not a folder name"},
        RefusalCase{"emptySignature",
                    [] {
                        return withKey("signature",
                                       QJsonObject{{"offset", 4096},
                                                   {"size", 0},
                                                   {"sha256", QString::fromStdString(kDigestA)}});
                    },
                    "the signature is empty"},
        RefusalCase{"notJson", [] { return QByteArray("{\"format\":"); },
                    "it is not a JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::delta
