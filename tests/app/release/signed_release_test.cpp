// The signed release manifest: every check of the envelope and its payload, each refusal with its
// own text, and the lookup with signing required or not.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <functional>

#include "base/bundle_build.h"
#include "base/errors.h"
#include "codesign/codesign.h"
#include "codesign/message_signature.h"
#include "fake_uname.h"
#include "release/release_lookup.h"
#include "release_format/signed_release.h"
#include "release_server.h"
#include "support/crash_trail.h"
#include "support/outcome.h"

namespace qm {
namespace {

using test::outcomeOf;
using tools::ResponsePlan;

// This is both the plain "macM1" value in manifestWith and the URL in the signed payload, so the
// two agree unless a case passes another plain URL.
const QString kUrl = QStringLiteral("https://cdn.example/images/Quillmere-1.4.2-macM1.dmg");
// It belongs to a four-byte image, which is why the payload gives a size of 4. The digits must
// stay in lower case, since the cases for a refused digest are made from it with toUpper() and
// left(62).
const QString kDigest = QStringLiteral(
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");  // sha256("test")

// Two key pairs made once for the whole run: the installer's signer and a stranger.
struct Keys {
    // The folder must stay the first member: members are initialised in the order of their
    // declaration, and both paths and then the key below are built from it. It is deleted with the
    // keys when the instance is destroyed at the end of the run.
    QTemporaryDir dir;
    QString trusted = dir.path() + QStringLiteral("/trusted.pem");
    QString other = dir.path() + QStringLiteral("/other.pem");
    // Building this member also writes the trusted pair to disk, so the file named by trusted
    // exists as soon as a Keys object does. The pair for other is not made here but in keys().
    codesign::PublicKey trustedKey = make(trusted);

    // Writes the private key to path and the public one beside it with ".pub" added. The returned
    // key is derived from the private file, so it is the counterpart of whatever signs with that
    // path.
    static codesign::PublicKey make(const QString& path) {
        codesign::generateKeyPair(path, path + QStringLiteral(".pub"));
        return codesign::publicKeyOfPrivateKey(path);
    }
};

// The pairs are function-local statics, so they are made on the first call, whenever that comes.
// This matters because kValidEnvelope below signs during static initialisation, before main()
// runs.
Keys& keys() {
    static Keys instance;
    // The comma expression drops the returned key and yields true, so a static bool makes the
    // second pair exactly once. It has to follow instance, whose folder and path it uses.
    static const bool otherMade = (Keys::make(instance.other), true);
    (void)otherMade;
    return instance;
}

// A negative argument gives a time in the past. Starting from UTC makes Qt append "Z", the zone
// that the payload's times must have. The cases use it on both sides of the tolerance for clock
// skew: isoIn(-120) as "expires" is still accepted, isoIn(-3600) is refused.
QString isoIn(qint64 seconds) {
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODate);
}

// The payload of a valid release, build 142, as a JSON object to change.
QJsonObject validPayload() {
    // The times are read from the clock on each call, so two payloads made at different moments
    // can differ in their bytes. QJsonObject keeps its keys sorted, so the serialised text begins
    // with "build", whatever the order here; the case with a duplicate key in the payload relies
    // on that.
    return QJsonObject{
        {"version", "1.4.2"},
        {"build", 142},
        {"issued", isoIn(-3600)},
        {"expires", isoIn(30 * 24 * 3600)},
        {"images",
         QJsonObject{{"macM1", QJsonObject{{"url", kUrl}, {"size", 4}, {"sha256", kDigest}}},
                     {"macIntel", QJsonObject{{"url", "https://cdn.example/i.dmg"},
                                              {"size", 4},
                                              {"sha256", kDigest}}}}},
    };
}

// The compact form has no spaces or line breaks. The cases that splice text into the JSON search
// for exact sequences such as {"build":142 and would find nothing in the indented form.
QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Wraps the payload in a signed envelope. The payload is taken as bytes, not as an object, so that
// a case can sign text that is not valid release JSON at all. The other arguments choose a
// different signer or payload type, and the signature is genuine for whatever was chosen.
QJsonObject envelope(const QByteArray& payload, const QString& keyPath = keys().trusted,
                     const QByteArray& type = releasePayloadType) {
    // The signature covers the type together with the payload, not the payload alone and not its
    // base64 form. Changing either one afterwards makes it invalid.
    const QByteArray signature =
        codesign::signMessage(keyPath, codesign::dssePreAuthEncoding(type, payload));
    return QJsonObject{
        {"payloadType", QString::fromUtf8(type)},
        {"payload", QString::fromLatin1(payload.toBase64())},
        {"signatures",
         QJsonArray{QJsonObject{{"keyid", codesign::publicKeyOfPrivateKey(keyPath).fingerprint()},
                                {"sig", QString::fromLatin1(signature.toBase64())}}}},
    };
}

// The signed value is a QJsonValue so that a case can put a plain text where the envelope belongs.
// The plain URLs stand beside it, outside the signature. Once sorted, the text begins with
// {"macIntel", which the case with a duplicate key in the manifest searches for.
QByteArray manifestWith(const QJsonValue& signedValue, const QString& url = kUrl) {
    return json(QJsonObject{
        {"macM1", url}, {"macIntel", "https://cdn.example/i.dmg"}, {"signed", signedValue}});
}

// The trusted key signs whatever payload it is given, faulty or not. A refusal of such a manifest
// therefore comes from the payload's contents and not from its signature.
QByteArray manifestOf(const QJsonObject& payload) {
    return manifestWith(envelope(json(payload)));
}

// insert() replaces the value of a key that is already there, so the result differs from a valid
// payload in this one field.
QJsonObject payloadWith(const QString& key, const QJsonValue& value) {
    QJsonObject payload = validPayload();
    payload.insert(key, value);
    return payload;
}

// value() and toObject() return copies, so a change to the innermost object has no effect on the
// payload by itself. Each level is put back into the one around it, from the image outwards. Only
// "macM1" is changed, the machine that the check is asked about.
QJsonObject payloadWithImageField(const QString& key, const QJsonValue& value) {
    QJsonObject payload = validPayload();
    QJsonObject images = payload.value("images").toObject();
    QJsonObject image = images.value("macM1").toObject();
    image.insert(key, value);
    images.insert("macM1", image);
    payload.insert("images", images);
    return payload;
}

// The envelope is taken by value, so the caller's object stays as it was. The new list replaces
// the real signature instead of joining it, which leaves no valid signature to fall back on.
QJsonObject withSignature(QJsonObject envelopeObject, const QString& sig) {
    envelopeObject.insert("signatures", QJsonArray{QJsonObject{{"keyid", "k"}, {"sig", sig}}});
    return envelopeObject;
}

struct ManifestCheckCase {
    const char* name;
    // A function rather than finished bytes, so the manifest is built inside the test, close to
    // the moment whose time it is checked against.
    std::function<QByteArray()> manifest;
    // Empty means that no installed build is known, and then no release counts as too old.
    std::optional<qint64> installedBuild;
    const char* refusal;  // nullptr: accepted
    // An accepted image's index, and part of why its index entry is unusable (nullptr: usable).
    std::optional<SignedIndexRef> index = std::nullopt;
    const char* indexRefusal = nullptr;
};

// Must stay below kUrl: within one source file such constants are initialised from top to bottom.
const QString kIndexUrl = kUrl + QStringLiteral(".index");

// The "withIndex" case repeats these three values in the SignedIndexRef it expects, so a change
// here must be made there too.
QJsonObject indexEntry() {
    return QJsonObject{{"url", kIndexUrl}, {"size", 900}, {"sha256", kDigest}};
}

QJsonObject indexEntryWith(const QString& key, const QJsonValue& value) {
    QJsonObject entry = indexEntry();
    entry.insert(key, value);
    return entry;
}

class SignedManifestCheck : public ::testing::TestWithParam<ManifestCheckCase> {};

// Each case runs the same check and ends in one of two branches. Without an exception the case
// must have no refusal text, and the image is compared field by field; a ReleaseRefused must carry
// the expected text. Any other exception is not caught and fails the test.
TEST_P(SignedManifestCheck, AcceptsOnlyAnAuthenticCurrentReleaseForThisMachine) {
    const ManifestCheckCase& c = GetParam();
    // The check gets the raw bytes as well as the parsed object. A QJsonObject holds one value for
    // each key, so a key that occurs twice can be seen only in the bytes.
    const QByteArray raw = c.manifest();
    const QJsonObject manifest = QJsonDocument::fromJson(raw).object();
    try {
        const SignedImage image =
            checkSignedManifest(raw, manifest, QStringLiteral("macM1"), keys().trustedKey,
                                c.installedBuild, QDateTime::currentDateTimeUtc());
        // Reaching this line means that nothing was thrown. A failed ASSERT returns from the test,
        // so the image of a wrongly accepted manifest is not compared any further.
        ASSERT_EQ(c.refusal, nullptr) << "accepted, yet should be refused: " << c.refusal;
        EXPECT_EQ(image.url, kUrl);
        EXPECT_EQ(image.size, 4);
        EXPECT_EQ(image.sha256.toHex(), kDigest.toLatin1());
        // Cases that leave index out expect none, so this also proves that no index is reported
        // for an entry without one or with a malformed one.
        EXPECT_EQ(image.index, c.index);
        // A malformed index does not throw. Its reason arrives in indexRefusal beside a usable
        // image, and it must be empty when there is nothing to complain about.
        if (c.indexRefusal == nullptr) {
            EXPECT_EQ(image.indexRefusal, QString());
        } else {
            EXPECT_TRUE(image.indexRefusal.contains(QString::fromUtf8(c.indexRefusal)))
                << image.indexRefusal.toStdString();
        }
    } catch (const ReleaseRefused& refused) {
        ASSERT_NE(c.refusal, nullptr) << refused.text().toStdString();
        EXPECT_TRUE(refused.text().contains(QString::fromUtf8(c.refusal)))
            << refused.text().toStdString();
        // A refused release must not be taken for a failed connection, so its text may not contain
        // the marker of network errors.
        EXPECT_FALSE(refused.text().contains(QString::fromUtf8(networkErrorMarker)));
    }
}

// Signed once and then copied by the cases that damage a single part of the envelope. It expires
// 30 days after the start of the run, so its age does not matter to them. It needs kUrl and
// kDigest, which are initialised above it.
const QJsonObject kValidEnvelope = envelope(json(validPayload()));

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedManifestCheck,
    ::testing::Values(
        ManifestCheckCase{"valid", [] { return manifestOf(validPayload()); }, std::nullopt,
                          nullptr},
        // An installer that reads no index gets the same image from an entry that names one, and
        // a malformed index leaves the image usable.
        ManifestCheckCase{"withIndex",
                          [] { return manifestOf(payloadWithImageField("index", indexEntry())); },
                          std::nullopt, nullptr,
                          SignedIndexRef{kIndexUrl, 900, QByteArray::fromHex(kDigest.toLatin1())}},
        ManifestCheckCase{"withIndexNotAnObject",
                          [] { return manifestOf(payloadWithImageField("index", kIndexUrl)); },
                          std::nullopt, nullptr, std::nullopt,
                          "the index of the image \"macM1\" is not an object"},
        ManifestCheckCase{"withIndexDigestInCapitals",
                          [] {
                              // Only the index entry gets the capitals; the image's own digest
                              // stays valid. The image is therefore accepted and just the index is
                              // lost, unlike in "digestInCapitals", where the same fault refuses
                              // the release.
                              return manifestOf(payloadWithImageField(
                                  "index", indexEntryWith("sha256", kDigest.toUpper())));
                          },
                          std::nullopt, nullptr, std::nullopt,
                          "the index of the image \"macM1\": \"sha256\" is not 64 lower-case"},
        ManifestCheckCase{"withIndexWithoutSize",
                          [] {
                              // A missing size is reported in the same words as one of the wrong
                              // kind.
                              QJsonObject entry = indexEntry();
                              entry.remove("size");
                              return manifestOf(payloadWithImageField("index", entry));
                          },
                          std::nullopt, nullptr, std::nullopt,
                          "\"size\" is not a non-negative integer"},
        ManifestCheckCase{"sameBuildAsInstalled", [] { return manifestOf(validPayload()); }, 142,
                          nullptr},
        ManifestCheckCase{"newerThanInstalled", [] { return manifestOf(validPayload()); }, 7,
                          nullptr},
        ManifestCheckCase{"olderThanInstalled",
                          [] { return manifestOf(payloadWith("build", 141)); }, 142,
                          "offers build 141 (version 1.4.2), older than the installed build 142"},
        ManifestCheckCase{"expiredWithinClockSkew",
                          [] { return manifestOf(payloadWith("expires", isoIn(-120))); },
                          std::nullopt, nullptr},
        ManifestCheckCase{"expired",
                          [] { return manifestOf(payloadWith("expires", isoIn(-3600))); },
                          std::nullopt, "expired on"},
        ManifestCheckCase{"noEnvelope",
                          [] {
                              // Only the plain key is present, a manifest without any signing.
                              return json(QJsonObject{{"macM1", kUrl}});
                          },
                          std::nullopt, "it has no signed envelope"},
        ManifestCheckCase{"envelopeNotAnObject", [] { return manifestWith("signed"); },
                          std::nullopt, "its signed envelope is not a JSON object"},
        ManifestCheckCase{"unknownPayloadType",
                          [] {
                              // The trusted key signs with this very type, so the signature is
                              // genuine and the type alone is the cause of the refusal.
                              return manifestWith(envelope(json(validPayload()), keys().trusted,
                                                           "application/json"));
                          },
                          std::nullopt, "unknown payload type \"application/json\""},
        ManifestCheckCase{"payloadTypeNotText",
                          [] {
                              // A copy, so the shared envelope stays whole for the other cases.
                              QJsonObject e = kValidEnvelope;
                              e.insert("payloadType", 3);
                              return manifestWith(e);
                          },
                          std::nullopt, "has no payloadType text"},
        ManifestCheckCase{"payloadBadBase64",
                          [] {
                              QJsonObject e = kValidEnvelope;
                              // The asterisk is outside the base64 alphabet. Lenient decoding
                              // would skip it, so this expects the strict kind.
                              e.insert("payload", "eyJ2ZXJzaW9uIjoi*");
                              return manifestWith(e);
                          },
                          std::nullopt, "payload is not valid base64"},
        ManifestCheckCase{"payloadOfOneMebibyte",
                          [] {
                              QJsonObject e = kValidEnvelope;
                              // 1 << 20 is 1048576 bytes, sixteen times the limit of 65536. The
                              // signature does not fit this payload either, so the expected text
                              // also shows that the size is judged before the signature.
                              e.insert("payload",
                                       QString::fromLatin1(QByteArray(1 << 20, 'a').toBase64()));
                              return manifestWith(e);
                          },
                          std::nullopt, "payload is larger than 65536 bytes"},
        ManifestCheckCase{"noSignatures",
                          [] {
                              QJsonObject e = kValidEnvelope;
                              // The key is present and of the right type, but the list is empty,
                              // so there is nothing to verify.
                              e.insert("signatures", QJsonArray{});
                              return manifestWith(e);
                          },
                          std::nullopt, "has no signatures"},
        ManifestCheckCase{"signatureNotAnObject",
                          [] {
                              QJsonObject e = kValidEnvelope;
                              e.insert("signatures", QJsonArray{"sig"});
                              return manifestWith(e);
                          },
                          std::nullopt, "a signature of its envelope is not a JSON object"},
        ManifestCheckCase{"signatureBadBase64",
                          [] { return manifestWith(withSignature(kValidEnvelope, "%%%%")); },
                          std::nullopt, "sig is not valid base64"},
        ManifestCheckCase{"signatureOfWrongLength",
                          [] {
                              // 63 bytes encode to valid base64, so the text passes the decoding
                              // step and fails on its length, one byte short of 64.
                              return manifestWith(withSignature(
                                  kValidEnvelope,
                                  QString::fromLatin1(QByteArray(63, 'x').toBase64())));
                          },
                          std::nullopt, "is 63 bytes long, not 64"},
        ManifestCheckCase{"payloadChangedAfterSigning",
                          [] {
                              // The signature still belongs to the payload with build 142, while
                              // the envelope now carries build 999. The new payload is well
                              // formed, so only the signature can give the change away.
                              QJsonObject e = kValidEnvelope;
                              e.insert("payload", QString::fromLatin1(
                                                      json(payloadWith("build", 999)).toBase64()));
                              return manifestWith(e);
                          },
                          std::nullopt, "no valid signature by this installer's signer"},
        ManifestCheckCase{"anotherSigner",
                          [] { return manifestWith(envelope(json(validPayload()), keys().other)); },
                          std::nullopt, "no valid signature by this installer's signer"},
        ManifestCheckCase{"payloadNotJson", [] { return manifestWith(envelope("version: 1.4.2")); },
                          std::nullopt, "not the documented release JSON (not JSON"},
        ManifestCheckCase{"payloadAnArray", [] { return manifestWith(envelope("[1,2]")); },
                          std::nullopt, "(not a JSON object)"},
        ManifestCheckCase{"payloadWithDuplicateKey",
                          [] {
                              // The second "build" is spliced into the text because a QJsonObject
                              // cannot hold the same key twice. This happens before signing, so
                              // the signature is valid and the repeated key is the only fault. If
                              // "build" no longer came first in the text, replace() would change
                              // nothing and the manifest would be accepted.
                              QByteArray payload = json(validPayload());
                              payload.replace("{\"build\":142", "{\"build\":142,\"build\":999");
                              return manifestWith(envelope(payload));
                          },
                          std::nullopt, "the key \"build\" occurs twice"},
        ManifestCheckCase{"manifestWithDuplicateKey",
                          [] {
                              // Here the repeated key is in the outer manifest, which the
                              // signature does not cover, and the envelope inside stays valid. The
                              // added "macM1" comes before the genuine one, so a parser that keeps
                              // the last value would show nothing unusual.
                              QByteArray raw = manifestOf(validPayload());
                              raw.replace("{\"macIntel\"",
                                          "{\"macM1\":\"https://evil\",\"macIntel\"");
                              return raw;
                          },
                          std::nullopt, "the key \"macM1\" occurs twice"},
        ManifestCheckCase{"buildAsText", [] { return manifestOf(payloadWith("build", "142")); },
                          std::nullopt, "\"build\" is not a non-negative integer"},
        ManifestCheckCase{"buildFractional", [] { return manifestOf(payloadWith("build", 142.5)); },
                          std::nullopt, "\"build\" is not a non-negative integer"},
        ManifestCheckCase{"versionMissing",
                          [] {
                              // As with the index size, a missing key is reported like one of the
                              // wrong type.
                              QJsonObject payload = validPayload();
                              payload.remove("version");
                              return manifestOf(payload);
                          },
                          std::nullopt, "\"version\" is not a text"},
        ManifestCheckCase{"expiresNotATime",
                          [] { return manifestOf(payloadWith("expires", "next year")); },
                          std::nullopt, "\"expires\" is not an ISO 8601 time with a zone"},
        ManifestCheckCase{"expiresWithoutZone",
                          [] { return manifestOf(payloadWith("expires", "2099-01-01T00:00:00")); },
                          std::nullopt, "\"expires\" is not an ISO 8601 time with a zone"},
        ManifestCheckCase{"imagesNotAnObject",
                          [] { return manifestOf(payloadWith("images", QJsonArray{})); },
                          std::nullopt, "\"images\" is not an object"},
        ManifestCheckCase{"negativeSize",
                          [] { return manifestOf(payloadWithImageField("size", -1)); },
                          std::nullopt, "\"size\" is not a non-negative integer"},
        ManifestCheckCase{
            "digestInCapitals",
            [] { return manifestOf(payloadWithImageField("sha256", kDigest.toUpper())); },
            std::nullopt, "\"sha256\" is not 64 lower-case hex digits"},
        ManifestCheckCase{
            "digestTooShort",
            [] { return manifestOf(payloadWithImageField("sha256", kDigest.left(62))); },
            std::nullopt, "\"sha256\" is not 64 lower-case hex digits"},
        ManifestCheckCase{
            "noImageForThisMachine",
            [] {
                // The payload is valid and signed but lists only "macIntel", while the check asks
                // for "macM1".
                return manifestOf(payloadWith(
                    "images",
                    QJsonObject{{"macIntel",
                                 validPayload().value("images").toObject().value("macIntel")}}));
            },
            std::nullopt, "has no image for \"macM1\""},
        ManifestCheckCase{"mixedUpUrl",
                          [] {
                              // The envelope is valid, but the plain URL beside it differs from
                              // the signed one. The two must agree for the release to be accepted.
                              return manifestWith(envelope(json(validPayload())),
                                                  QStringLiteral("https://cdn.example/old.dmg"));
                          },
                          std::nullopt, "the signed URL for \"macM1\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DuplicateJsonKey, ComparesKeysByTheirDecodedTextAndPerObject) {
    EXPECT_EQ(duplicateJsonKey(R"({"a":1,"\u0061":2})"), QStringLiteral("a"));
    // The same key may appear at different depths and in neighbouring objects of an array; each
    // object counts its own keys.
    EXPECT_EQ(duplicateJsonKey(R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})"), std::nullopt);
    // The value of "a" contains escaped quotes and text that looks like another "a" key. A scan
    // that took an escaped quote for the end of the string would report a duplicate here.
    EXPECT_EQ(duplicateJsonKey(R"({"a":"x\",\"a\":","b":1})"), std::nullopt);
    // The root may be an array. "k" occurs once in the first object and twice in the second, and
    // it is the second that counts.
    EXPECT_EQ(duplicateJsonKey(R"([{"k":1},{"k":2,"k":3}])"), QStringLiteral("k"));
}

class InstalledBuild : public ::testing::Test {
protected:
    // The argument is a piece of XML set into the dict, so it can also be empty to leave the
    // version out. Opening with WriteOnly truncates the file, so each call replaces the previous
    // list. A failed ASSERT in here leaves only this helper, not the test that called it.
    void writePlist(const QByteArray& version) {
        ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents")));
        QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
        ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
        plist.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleExecutable</key><string>Quillmere</string>)" +
                    version + "</dict></plist>\n");
    }
    QTemporaryDir dir;
    // Just a path: the bundle does not exist until writePlist makes it, and a test that never
    // calls that has nothing installed.
    QString bundle = dir.path() + QStringLiteral("/Quillmere.app");
};

// The steps share one bundle and go from nothing installed to a usable number. "1.4.2" gives no
// build because of its dots, while "142" does, so a version text is never compared as if it were a
// build.
TEST_F(InstalledBuild, IsTheDecimalCFBundleVersionOrNothing) {
    EXPECT_EQ(bundleBuildOf(bundle), std::nullopt);  // nothing installed
    writePlist("");
    EXPECT_EQ(bundleBuildOf(bundle), std::nullopt);  // no version
    writePlist("<key>CFBundleVersion</key><string>1.4.2</string>");
    EXPECT_EQ(bundleBuildOf(bundle), std::nullopt);  // not a build number
    writePlist("<key>CFBundleVersion</key><string>142</string>");
    EXPECT_EQ(bundleBuildOf(bundle), 142);
}

// An installer's own bundle, signed with the private key keyPath (none: unsigned).
void writeInstaller(const QString& folder, const std::optional<QString>& keyPath) {
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile executable(folder + QStringLiteral("/Quillmere Installer"));
    ASSERT_TRUE(executable.open(QIODevice::WriteOnly));
    executable.write("installer");
    // Closing writes the buffered bytes to disk, so the file is complete before the folder is
    // signed.
    executable.close();
    if (keyPath) {
        codesign::signBundle(folder, *keyPath);
    }
}

// The lookup against a served manifest, signing required or not.
class SignedLookup : public InstalledBuild {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        writeInstaller(installer, keys().trusted);
    }
    // The path is the one the lookup requests under the server's base URL. A second call replaces
    // the manifest, which lets a test go through several of them.
    void serve(const QByteArray& manifest) {
        server.setResponse(QStringLiteral("/dev=false"),
                           ResponsePlan::text(200, manifest, "application/json"));
    }
    // Signing as a development build has it: the installer's folder names the trusted key.
    ReleaseSigning signing(bool required) const {
        return ReleaseSigning{.required = required,
                              .installerDir = installer,
                              .anchor = std::nullopt,
                              .installedBundle = bundle};
    }
    // outcomeOf turns an exception into a failure that the test can inspect, so accepted and
    // refused lookups are read in the same way.
    test::Outcome<ReleaseChoice> lookUp(bool required) {
        return outcomeOf(fetchRelease(server.baseUrl().toString(), {}, signing(required)));
    }
    QString installer = dir.path() + QStringLiteral("/installer");
    tools::ReleaseServer server;
    // This machine type makes the lookup choose "macM1", and it also appears in the first
    // breadcrumb. As a member it stays in force for the whole test.
    test::FakeUname uname{"aarch64\n"};
    test::CrashTrail trail;
};

// A signed build's manifest mirror that holds the lookup up ends it as a network error (the
// usual dialog, with Retry): one that never finishes the handshake, and one that trickles.
TEST_F(SignedLookup, RequiredGivesUpOnASlowMirror) {
    QTcpServer silent;  // accepts connections and never says a word
    // Port 0 lets the system pick a free port, which the endpoint below then reads back.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    struct Case {
        const char* name;
        QString endpoint;
        bool trickle;
        const char* reason;
    };
    const Case cases[] = {
        {"handshakeNeverCompletes", QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort()),
         false, "(connect timeout)"},
        {"trickledManifest", server.baseUrl().toString(), true, "too slow"},
    };
    // The manifest is valid, so slowness is the only thing that can end the lookup.
    serve(manifestOf(validPayload()));
    for (const Case& c : cases) {
        // Set anew for each case, with zeros for the one that does not use the server's trickle.
        server.setTrickle(QStringLiteral("/dev=false"), c.trickle ? 1 : 0, c.trickle ? 100 : 0);
        ReleaseSigning guarded = signing(true);
        // Limits of well under a second let both cases run into them quickly. The first case meets
        // the connection limit, the second gets its connection and then falls below the minimum
        // rate.
        guarded.manifestConnectLimit = std::chrono::milliseconds(300);
        guarded.manifestMinimumRate = MinimumRate{64 * 1024, std::chrono::milliseconds(600)};
        const auto outcome = outcomeOf(fetchRelease(c.endpoint, {}, guarded));
        // The type matters as much as the text: a slow mirror is a network failure, not a refused
        // release.
        ASSERT_TRUE(outcome.failure.is<HttpClientError>())
            << c.name << ": " << outcome.failure.text().toStdString();
        EXPECT_TRUE(outcome.failure.text().contains(QLatin1String(c.reason)))
            << c.name << ": " << outcome.failure.text().toStdString();
    }
}

TEST_F(SignedLookup, RequiredGivesTheSignedImageWithItsUrl) {
    serve(manifestOf(validPayload()));
    const auto outcome = lookUp(true);
    ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    EXPECT_EQ(outcome.value->url, kUrl);
    ASSERT_TRUE(outcome.value->signedImage);
    EXPECT_EQ(outcome.value->signedImage->size, 4);
    // The order is fixed: the architecture is recorded first, the URL after it. The refusal tests
    // expect the first entry alone.
    EXPECT_EQ(trail.newBreadcrumbs(),
              (QStringList{QStringLiteral("Architecture: aarch64"),
                           QStringLiteral("Download URL fetched: ") + kUrl}));
}

// The lookup hands on the same image whatever the entry says about an index.
TEST_F(SignedLookup, RequiredGivesTheSameImageWhenItsEntryNamesAnIndexSoundOrNot) {
    for (const QJsonValue& index : {QJsonValue(indexEntry()), QJsonValue("not an index")}) {
        serve(manifestOf(payloadWithImageField("index", index)));
        const auto outcome = lookUp(true);
        ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
        EXPECT_EQ(outcome.value->url, kUrl);
        ASSERT_TRUE(outcome.value->signedImage);
        EXPECT_EQ(outcome.value->signedImage->size, 4);
        EXPECT_EQ(outcome.value->signedImage->sha256.toHex(), kDigest.toLatin1());
        // The first index is an object and must be handed on; the second is a text and must be
        // dropped without harm to the image.
        EXPECT_EQ(outcome.value->signedImage->index.has_value(), index.isObject());
    }
}

TEST_F(SignedLookup, RequiredRefusesAPlainManifestAsAGenericFailureWithoutTheUrlBreadcrumb) {
    serve(json(QJsonObject{{"macM1", kUrl}}));
    const auto outcome = lookUp(true);
    ASSERT_TRUE(outcome.failure.is<ReleaseRefused>()) << outcome.failure.text().toStdString();
    EXPECT_FALSE(outcome.failure.text().contains(QString::fromUtf8(networkErrorMarker)));
    // The URL is recorded only for an accepted release, so a refused one leaves just the
    // architecture.
    EXPECT_EQ(trail.newBreadcrumbs(), QStringList{QStringLiteral("Architecture: aarch64")});
}

TEST_F(SignedLookup, RequiredRefusesABuildOlderThanTheInstalledBundle) {
    // One above the 142 of the served release, the smallest step that makes it older.
    writePlist("<key>CFBundleVersion</key><string>143</string>");
    serve(manifestOf(validPayload()));
    const auto outcome = lookUp(true);
    EXPECT_TRUE(outcome.failure.text().contains(
        QStringLiteral("offers build 142 (version 1.4.2), older than the installed build 143")))
        << outcome.failure.text().toStdString();
}

TEST_F(SignedLookup, NotRequiredReadsThePlainKeyAndIgnoresTheEnvelope) {
    // Both the newer installed build and the broken envelope would refuse the release if signing
    // were required. Here neither is looked at.
    writePlist("<key>CFBundleVersion</key><string>143</string>");
    serve(manifestWith("not an envelope"));
    const auto outcome = lookUp(false);
    ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    EXPECT_EQ(outcome.value->url, kUrl);
    // An empty signedImage tells the caller that there is no signed size or digest for this URL.
    EXPECT_FALSE(outcome.value->signedImage);
}

TEST_F(SignedLookup, RequiredWithAnUnsignedInstallerTrustsNoRelease) {
    // The manifest itself is sound, so the refusal comes from the installer, which has no signer
    // to compare it with.
    serve(manifestOf(validPayload()));
    // No folder given: the test program's own folder is the installer, and it is not signed.
    const auto outcome = outcomeOf(fetchRelease(
        server.baseUrl().toString(), {},
        ReleaseSigning{.required = true, .anchor = std::nullopt, .installedBundle = bundle}));
    ASSERT_TRUE(outcome.failure.is<ReleaseRefused>()) << outcome.failure.text().toStdString();
    EXPECT_TRUE(
        outcome.failure.text().contains(QStringLiteral("the installer itself is not signed")));
}

// Who signed the installer's folder and the manifest, and the anchor compiled in, if any: with
// an anchor only a manifest of the anchor counts, whoever signed the folder.
enum class Signer { Trusted, Other, Nobody };

struct AnchoredLookupCase {
    const char* name;
    Signer installerSigner;
    std::optional<Signer> anchor;
    Signer manifestSigner;
    // Part of the refusal, "{trusted}" and "{other}" standing for the keys' fingerprints;
    // nullptr when the release is accepted.
    const char* refusal;

    // googletest finds this through the argument's type and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const AnchoredLookupCase& c, std::ostream* out) { *out << c.name; }
};

// Without an anchor the installer's own signer decides. With one, the installer and the manifest
// must both be signed by it: the fourth row fails although installer and manifest agree with each
// other, and the last fails although the manifest is the anchor's, because the installer is
// unsigned.
const AnchoredLookupCase anchoredLookups[] = {
    {"NoAnchorTheInstallersSignerSignedTheManifest", Signer::Trusted, std::nullopt, Signer::Trusted,
     nullptr},
    {"NoAnchorAnotherKeySignedTheManifest", Signer::Trusted, std::nullopt, Signer::Other,
     "no valid signature by this installer's signer {trusted}"},
    {"TheAnchorSignedTheInstallerAndTheManifest", Signer::Trusted, Signer::Trusted, Signer::Trusted,
     nullptr},
    {"TheInstallersKeySignedTheManifestButIsNotTheAnchor", Signer::Other, Signer::Trusted,
     Signer::Other,
     "is signed by {other}, not by the trusted signer {trusted} this installer was built with"},
    {"TheAnchorSignedTheInstallerButNotTheManifest", Signer::Trusted, Signer::Trusted,
     Signer::Other, "no valid signature by this installer's signer {trusted}"},
    {"TheAnchorSignedTheManifestButTheInstallerIsUnsigned", Signer::Nobody, Signer::Trusted,
     Signer::Trusted, "the installer itself is not signed by the trusted signer {trusted}"},
};

// SignedLookup already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class AnchoredLookup : public SignedLookup,
                       public ::testing::WithParamInterface<AnchoredLookupCase> {
protected:
    static QString privateKey(Signer signer) {
        return signer == Signer::Trusted ? keys().trusted : keys().other;
    }
    static codesign::PublicKey publicKey(Signer signer) {
        return codesign::publicKeyOfPrivateKey(privateKey(signer));
    }
    // The keys are new in each run, so the table holds placeholders and the fingerprints are
    // filled in when a test compares the text.
    static QString expand(const char* text) {
        return QString::fromUtf8(text)
            .replace(QStringLiteral("{trusted}"), publicKey(Signer::Trusted).fingerprint())
            .replace(QStringLiteral("{other}"), publicKey(Signer::Other).fingerprint());
    }
};

TEST_P(AnchoredLookup, AcceptsOnlyAManifestOfTheSignerTheInstallerTrusts) {
    const AnchoredLookupCase& c = GetParam();
    // SetUp has already signed this folder with the trusted key. Removing it whole takes the old
    // signature away too; otherwise the unsigned case would still find one.
    QDir(installer).removeRecursively();
    writeInstaller(installer, c.installerSigner == Signer::Nobody
                                  ? std::nullopt
                                  : std::optional<QString>(privateKey(c.installerSigner)));
    serve(manifestWith(envelope(json(validPayload()), privateKey(c.manifestSigner))));
    // The local variable hides the member function of the same name even in its own initialiser,
    // hence this->.
    ReleaseSigning signing = this->signing(true);
    signing.anchor = c.anchor ? std::optional(publicKey(*c.anchor)) : std::nullopt;

    const auto outcome = outcomeOf(fetchRelease(server.baseUrl().toString(), {}, signing));

    if (c.refusal == nullptr) {
        ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
        EXPECT_EQ(outcome.value->url, kUrl);
        return;
    }
    ASSERT_TRUE(outcome.failure.is<ReleaseRefused>()) << outcome.failure.text().toStdString();
    EXPECT_TRUE(outcome.failure.text().contains(expand(c.refusal)))
        << outcome.failure.text().toStdString();
    EXPECT_EQ(trail.newBreadcrumbs(), QStringList{QStringLiteral("Architecture: aarch64")});
}

INSTANTIATE_TEST_SUITE_P(Signers, AnchoredLookup, ::testing::ValuesIn(anchoredLookups),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
