// qm-release as a publisher runs it: publish a folder, verify it, and the refusals of both.
#include <gmock/gmock.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <map>

#include "codesign/codesign.h"
#include "image_writer.h"
#include "publish.h"

namespace qm {
namespace {

using ::testing::HasSubstr;

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

ToolRun runTool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(QM_RELEASE_PROGRAM), args);
    EXPECT_TRUE(process.waitForFinished(60000)) << process.errorString().toStdString();
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Keys, two images whose application carries CFBundleVersion 142, and an output folder.
class ReleaseTool : public ::testing::Test {
public:
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    void makeImage(const char* name, const char* build, const QByteArray& executable) {
        const QString folder = path(name);
        writeFile(folder + QStringLiteral("/Quillmere.app/Contents/Info.plist"),
                  QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                             "<key>CFBundleVersion</key><string>") +
                      build + "</string></dict></plist>");
        writeFile(folder + QStringLiteral("/Quillmere.app/Contents/MacOS/Quillmere"), executable);
        const QString image = folder + QStringLiteral(".dmg");
        QFile::remove(image);
        mkimage::writeIsoImage(folder.toStdString(), image.toStdString());
    }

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
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        codesign::generateKeyPair(path("release.pem"), path("release.pub.pem"));
        codesign::generateKeyPair(path("other.pem"), path("other.pub.pem"));
        makeImage("intel", "142", "Intel binary");
        makeImage("m1", "142", "M1 binary");
    }

    QTemporaryDir dir;
};

TEST_F(ReleaseTool, PublishesAFolderThatVerifies) {
    const ToolRun publish = runTool(publishArgs());
    ASSERT_EQ(publish.exitCode, 0) << publish.err;

    QFile manifestFile(path("public/dev=false"));
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    const QJsonObject manifest = QJsonDocument::fromJson(manifestFile.readAll()).object();
    const QString intelUrl = QStringLiteral(
        "https://downloads.example.com/quillmere/images/Quillmere-1.4.2-142-macIntel.dmg");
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
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile content(file);
        files[QDir(folder).relativeFilePath(file).toStdString()] =
            content.open(QIODevice::ReadOnly)
                ? QCryptographicHash::hash(content.readAll(), QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString()
                : "unreadable";
    }
    return files;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The manifest with what signing it at another time changes taken out: the signed payload's issue
// and expiry times and the signature's bytes.
std::string withoutSigningTime(const QByteArray& manifestText) {
    QJsonObject manifest = QJsonDocument::fromJson(manifestText).object();
    QJsonObject envelope = manifest.value(QStringLiteral("signed")).toObject();
    QJsonObject payload =
        QJsonDocument::fromJson(
            QByteArray::fromBase64(envelope.value(QStringLiteral("payload")).toString().toLatin1()))
            .object();
    EXPECT_TRUE(payload.contains(QStringLiteral("issued")));
    EXPECT_TRUE(payload.contains(QStringLiteral("expires")));
    payload.remove(QStringLiteral("issued"));
    payload.remove(QStringLiteral("expires"));
    envelope.insert(QStringLiteral("payload"), payload);
    QJsonArray signatures = envelope.value(QStringLiteral("signatures")).toArray();
    for (QJsonValueRef signature : signatures) {
        QJsonObject withoutBytes = signature.toObject();
        withoutBytes.remove(QStringLiteral("sig"));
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
    ASSERT_EQ(before.erase("dev=false"), 1u);
    ASSERT_EQ(after.erase("dev=false"), 1u);
    EXPECT_EQ(after, before) << "the images changed";
    EXPECT_EQ(withoutSigningTime(readAll(path("public/dev=false"))),
              withoutSigningTime(manifestBefore));
}

struct VerifyRefusalCase {
    const char* name;
    void (*spoil)(const ReleaseTool& fixture);
    const char* publicKey;
    const char* message;
};

class VerifyRefusals : public ReleaseTool,
                       public ::testing::WithParamInterface<VerifyRefusalCase> {};

TEST_P(VerifyRefusals, SaysWhatFailed) {
    const VerifyRefusalCase& c = GetParam();
    ASSERT_EQ(runTool(publishArgs()).exitCode, 0);
    c.spoil(*this);
    const ToolRun verify = runTool({QStringLiteral("verify"), path("public"), path(c.publicKey)});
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
                          "no valid signature by this installer's signer"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused publish writes nothing: the output folder stays as it was.
struct PublishRefusalCase {
    const char* name;
    // Prepares the refusal and answers the publish arguments to refuse.
    QStringList (*prepare)(ReleaseTool& fixture);
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const PublishRefusalCase& c) {
    return out << c.name;
}

class PublishRefusals : public ReleaseTool,
                        public ::testing::WithParamInterface<PublishRefusalCase> {};

// The publish arguments with an installer bundle signed by signer.
QStringList withInstallerSignedBy(ReleaseTool& f, const char* signer) {
    const QString installer = f.path("Installer.app");
    writeFile(installer + QStringLiteral("/Contents/MacOS/installer"), "installer");
    codesign::signBundle(installer, f.path(signer));
    return f.publishArgs() << QStringLiteral("--installer") << installer;
}

TEST_P(PublishRefusals, SayWhyAndWriteNothing) {
    const PublishRefusalCase& c = GetParam();
    const QStringList args = c.prepare(*this);
    const std::map<std::string, std::string> before = filesIn(path("public"));

    const ToolRun publish = runTool(args);

    EXPECT_EQ(publish.exitCode, 1);
    EXPECT_THAT(publish.err, HasSubstr(c.message));
    EXPECT_EQ(filesIn(path("public")), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishRefusals,
    ::testing::Values(PublishRefusalCase{"buildOtherThanTheApplications",
                                         [](ReleaseTool& f) {
                                             f.makeImage("m1", "141", "M1 binary");
                                             return f.publishArgs();
                                         },
                                         "--build 142 differs from CFBundleVersion 141"},
                      PublishRefusalCase{"replacingAPublishedImage",
                                         [](ReleaseTool& f) {
                                             EXPECT_EQ(runTool(f.publishArgs()).exitCode, 0);
                                             f.makeImage("intel", "142", "another Intel binary");
                                             return f.publishArgs();
                                         },
                                         "already published with other bytes"},
                      PublishRefusalCase{
                          "keyThatDidNotSignTheInstaller",
                          [](ReleaseTool& f) { return withInstallerSignedBy(f, "other.pem"); },
                          "did not sign the installer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReleaseTool, PublishAcceptsTheKeyThatSignedTheInstaller) {
    const ToolRun publish = runTool(withInstallerSignedBy(*this, "release.pem"));
    EXPECT_EQ(publish.exitCode, 0) << publish.err;
}

TEST_F(ReleaseTool, WrongUsageExplainsItself) {
    EXPECT_EQ(runTool({QStringLiteral("--help")}).exitCode, 0);
    const QStringList wrong[] = {
        {},
        {QStringLiteral("frobnicate")},
        {QStringLiteral("verify"), path("public")},
        {QStringLiteral("publish"), QStringLiteral("--key")},
        {QStringLiteral("publish"), QStringLiteral("--build"), QStringLiteral("1.4")},
    };
    for (const QStringList& args : wrong) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 2) << args.join(u' ').toStdString();
        EXPECT_THAT(run.err, HasSubstr("Usage:"));
    }
}

}  // namespace
}  // namespace qm
