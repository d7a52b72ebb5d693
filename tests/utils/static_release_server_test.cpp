// The release server's static mode, which serves a published release folder: the files as they
// are, and nothing outside the folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "release_server.h"

namespace qm {
namespace {

// Builds a small release folder in a temporary directory and asks the server to route requests
// against it, checking the returned plan without opening a connection. The fixture writes a
// manifest, an image and one file outside the published folder, which the tests then request by
// plain, escaping and ranged targets. The range tests reuse that fixture and also select how the
// host treats ranges.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT_TRUE returns from this helper only, which must therefore be void. SetUp goes on, but
    // gtest skips the test body after a fatal failure there.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Names are compared case-sensitively. An absent header gives an empty value, which is how the
// range table says "no Content-Range".
QByteArray header(const tools::ResponsePlan& plan, const QByteArray& name) {
    for (const auto& [key, value] : plan.headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

class StaticReleaseServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // Lies beside the published folder, one level above its root, so that the escaping targets
        // have a real file to reach.
        writeFile(root.filePath(QStringLiteral("secret")), "outside");
        writeFile(root.filePath(QStringLiteral("public/dev=false")), "{}");
        writeFile(root.filePath(QStringLiteral("public/images/Q-1-1-macM1.dmg")), "image");
        server.setStaticFolder(root.filePath(QStringLiteral("public")));
    }

    QTemporaryDir root;
    // Declared after root, so it is destroyed before the temporary folder is removed.
    tools::ReleaseServer server;
};

TEST_F(StaticReleaseServer, ServesTheManifestAsJsonAndImagesAsImmutableBytes) {
    const tools::ResponsePlan manifest = server.route({"/dev=false", {}});
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(header(manifest, "Content-Type"), "application/json");
    // The plan holds the path with symlinks resolved, and the temporary folder may itself be
    // reached through one, so the expected path is resolved too.
    EXPECT_EQ(manifest.filePath,
              QFileInfo(root.filePath(QStringLiteral("public/dev=false"))).canonicalFilePath());
    const tools::ResponsePlan image = server.route({"/images/Q-1-1-macM1.dmg", {}});
    EXPECT_EQ(image.status, 200);
    EXPECT_TRUE(header(image, "Cache-Control").contains("immutable"));
}

TEST_F(StaticReleaseServer, NeverServesAnythingOutsideTheFolder) {
    // Asserted because without the link "/images/link" would be 404 merely for being missing. The
    // link's own path is inside the folder; only its target is outside.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("secret")),
                            root.filePath(QStringLiteral("public/images/link"))));
    // The encoded targets decode to "/images/../../secret": two steps up from public/images reach
    // the folder that holds the secret. Folders get 404 as well, not a listing.
    for (const QByteArray& target :
         {QByteArray("/../secret"), QByteArray("/images/%2e%2e/%2e%2e/secret"),
          QByteArray("/images/%2E%2E%2F%2E%2E%2Fsecret"), QByteArray("/images/link"),
          QByteArray("/images"), QByteArray("/"), QByteArray("/missing")}) {
        const tools::ResponsePlan plan = server.route({target, {}});
        EXPECT_EQ(plan.status, 404) << target.constData();
        EXPECT_TRUE(plan.filePath.isEmpty()) << target.constData();
    }
}

// Ranges of a published image as an update asks for them: one closed range at a time, and the
// two ways a host can refuse them.
struct RangeCase {
    const char* name;
    const char* scenario;
    QByteArray range;
    int status;
    QByteArray contentRange;
    QByteArray contentType;
};

// gtest prints a parameter with this operator when a test fails; it must stay in the namespace of
// RangeCase to be found.
std::ostream& operator<<(std::ostream& out, const RangeCase& c) {
    return out << c.name;
}

// Adds only the parameter interface, since TestWithParam would bring in a second ::testing::Test
// base.
class StaticRanges : public StaticReleaseServer, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(StaticRanges, AnswerAsTheHostWould) {
    ASSERT_TRUE(server.setImageScenario(QString::fromLatin1(GetParam().scenario)));
    const tools::ResponsePlan plan =
        server.route({"/images/Q-1-1-macM1.dmg", {{"Range", GetParam().range}}});
    EXPECT_EQ(plan.status, GetParam().status);
    EXPECT_EQ(header(plan, "Content-Range"), GetParam().contentRange);
    EXPECT_EQ(header(plan, "Content-Type"), GetParam().contentType);
    // A multipart answer is also 206 but has no Content-Range of its own, so it is left out here.
    if (GetParam().status == 206 && !GetParam().contentRange.isEmpty()) {
        // rangeEnd is exclusive: 1-3 gives 4 - 1 = 3, and 2-99, cut to 2-4, gives 5 - 2 = 3. A row
        // with another length would need its own expected value.
        EXPECT_EQ(plan.rangeEnd - plan.rangeStart, 3) << "bytes 1 to 3 of \"image\"";
    }
}

// The image is the 5 bytes of "image", hence "/5" and a last position of 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, StaticRanges,
    ::testing::Values(RangeCase{"closedRange", "normal", "bytes=1-3", 206, "bytes 1-3/5",
                                "application/octet-stream"},
                      RangeCase{"closedRangePastTheEnd", "normal", "bytes=2-99", 206, "bytes 2-4/5",
                                "application/octet-stream"},
                      RangeCase{"severalRangesGetTheWhole", "normal", "bytes=0-1,3-4", 200, "",
                                "application/octet-stream"},
                      RangeCase{"hostWithoutRanges", "no-ranges", "bytes=1-3", 200, "",
                                "application/octet-stream"},
                      RangeCase{"multipartAnswer", "multipart-ranges", "bytes=1-3", 206, "",
                                "multipart/byteranges; boundary=qm-parts"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
