// A crash by signal leaves one envelope in the cache; the next start sends it as a fatal event
// with the scope, the breadcrumbs, the crashing thread's frames and the loaded images.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <csignal>

#include "child_process.h"
#include "crash/loaded_images.h"
#include "reporter_fixture.h"
#include "sentry_event_fields.h"

namespace qm::crash::testing {
namespace {

namespace fields = qm::sentry_event;

// Hidden files are listed too, so a leftover dotfile counts in the tests' file checks. Subfolders
// are not listed, and a folder that does not exist gives an empty list.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// One way for the child to die and what the report must say of it. mode is both the child's first
// argument and, without its hyphens, the test's name; value is only the start of the expected
// exception text.
struct SignalCase {
    const char* mode;
    int signal;
    const char* type;
    const char* value;
};

// ReporterTest is also used by plain TEST_F tests, so the parameter is mixed in here and not in
// the fixture.
class FatalSignal : public ReporterTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(FatalSignal, TheChildDiesByItAndTheNextStartSendsTheReport) {
    const SignalCase& c = GetParam();
    // The child writes to this fixture's own cache directory, which is how the reporter started
    // further down finds what it left.
    const ChildEnd end = runCrashChild({QString::fromUtf8(c.mode), sink.dsn(), cacheDirectory()});
    ASSERT_TRUE(end.finishedInTime);
    EXPECT_EQ(end.termSignal, c.signal) << "exit code " << end.exitCode;
    EXPECT_TRUE(sink.requests().isEmpty());  // written to disk, not sent, by the dying process

    const QStringList left = filesIn(cacheDirectory());
    // This has to stop the test on failure, because first() below may not be called on an empty
    // list.
    ASSERT_EQ(left.size(), 1) << left.join(u' ').toStdString();
    EXPECT_TRUE(left.first().endsWith(QStringLiteral(".envelope")));

    // The cache and the sink must be checked before this call, since starting the reporter sends
    // the leftover envelope.
    startReporter();  // the next start
    const QJsonObject event = waitForEvent();
    EXPECT_EQ(fields::level(event), QStringLiteral("fatal"));
    EXPECT_EQ(fields::exceptionType(event), QString::fromUtf8(c.type));
    EXPECT_TRUE(fields::exceptionValue(event).startsWith(QString::fromUtf8(c.value)))
        << fields::exceptionValue(event).toStdString();
    const QJsonObject mechanism = fields::exception(event).value("mechanism").toObject();
    EXPECT_EQ(mechanism.value("type").toString(), QStringLiteral("signalhandler"));
    // Comparing with a JSON false, not using toBool(), makes a missing field fail as well.
    EXPECT_EQ(mechanism.value("handled"), QJsonValue(false));
    EXPECT_EQ(event.value("user").toObject().value("username").toString(),
              QStringLiteral("child-user"));
    EXPECT_EQ(fields::tag(event, QStringLiteral("Framework")), QStringLiteral("child"));
    EXPECT_EQ(fields::breadcrumbMessages(event), (QStringList{"child started", "first", "second"}));
    // The time is in seconds, and 1.6e9 falls in September 2020. A missing timestamp reads as 0
    // and fails.
    EXPECT_GT(event.value("timestamp").toDouble(), 1.6e9);

    const QJsonArray frames =
        fields::exception(event).value("stacktrace").toObject().value("frames").toArray();
    ASSERT_FALSE(frames.isEmpty());
    const QJsonArray images = event.value("debug_meta").toObject().value("images").toArray();
    ASSERT_FALSE(images.isEmpty());
    // Finds the image whose half-open address range contains the frame: one at 0x1000 with size
    // 0x200 holds 0x11ff but not 0x1200. Addresses are hexadecimal strings, while the size must be
    // a JSON number, as anything else reads as 0 and matches nothing. Without a match the result
    // is an empty object.
    const auto imageHolding = [&images](const QJsonValue& frame) {
        const quint64 address =
            frame.toObject().value("instruction_addr").toString().toULongLong(nullptr, 16);
        for (const QJsonValue& value : images) {
            const QJsonObject image = value.toObject();
            const quint64 start = image.value("image_addr").toString().toULongLong(nullptr, 16);
            const quint64 size = static_cast<quint64>(image.value("image_size").toInteger());
            if (address >= start && address < start + size) {
                return image;
            }
        }
        return QJsonObject();
    };
    // The crashing frame (the last) lies in the child program, which has a build id.
    const QJsonObject crashingImage = imageHolding(frames.last());
    ASSERT_FALSE(crashingImage.isEmpty())
        << "no image holds "
        << frames.last().toObject().value("instruction_addr").toString().toStdString();
    // Only the segfault cases name the child here, since abort() raises its signal from inside the
    // C library.
    if (c.signal == SIGSEGV) {
        EXPECT_TRUE(crashingImage.value("code_file").toString().endsWith("qm-crash-child"));
        // Its callers, crash() and main(), are found along the frame records.
        ASSERT_GE(frames.size(), 3);
        // Callers come before the crashing frame, so with five frames these are indexes 3 and 2.
        // The size check above keeps the index from going negative.
        for (int caller : {2, 3}) {
            EXPECT_TRUE(imageHolding(frames.at(frames.size() - caller))
                            .value("code_file")
                            .toString()
                            .endsWith("qm-crash-child"))
                << "frame " << caller << " from the top";
        }
    }
    const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"));
    EXPECT_TRUE(uuid.match(crashingImage.value("debug_id").toString()).hasMatch());
    EXPECT_FALSE(crashingImage.value("code_id").toString().isEmpty());

    // Accepted, so deleted.
    EXPECT_TRUE(flush(2000));
    // The event reaching the sink does not show that the reporter has finished with the file, so
    // flush comes first.
    EXPECT_TRUE(filesIn(cacheDirectory()).isEmpty());
}

// segfault-in-loader: while other threads hold the dynamic loader's locks (inside dlopen and
// dl_iterate_phdr), the report is still written, frames and all, and the child still dies.
INSTANTIATE_TEST_SUITE_P(
    Signal, FatalSignal,
    ::testing::Values(SignalCase{"segfault", SIGSEGV, "SIGSEGV", "Segmentation fault at 0x8"},
                      SignalCase{"abort", SIGABRT, "SIGABRT", "Aborted"},
                      SignalCase{"segfault-in-loader", SIGSEGV, "SIGSEGV",
                                 "Segmentation fault at 0x8"}),
    [](const auto& info) { return QString::fromUtf8(info.param.mode).remove(u'-').toStdString(); });

// This test does not call startReporter(), so whatever the child wrote is still in the cache to be
// counted.
TEST_F(ReporterTest, TwoThreadsFaultingAtOnceLeaveOneReport) {
    const ChildEnd end =
        runCrashChild({QStringLiteral("segfault-two-threads"), sink.dsn(), cacheDirectory()});
    ASSERT_TRUE(end.finishedInTime);
    EXPECT_EQ(end.termSignal, SIGSEGV) << "exit code " << end.exitCode;
    EXPECT_EQ(filesIn(cacheDirectory()).size(), 1)
        << filesIn(cacheDirectory()).join(u' ').toStdString();
}

// The first three groups have their bytes reversed (00112233 becomes 33221100, 4455 becomes 5544,
// 6677 becomes 7766), the next eight bytes keep their order, and the trailing 01020304 is dropped.
TEST(DebugId, IsTheBuildIdsFirstSixteenBytesAsALittleEndianGuid) {
    const QByteArray buildId = QByteArray::fromHex("00112233445566778899aabbccddeeff01020304");
    EXPECT_EQ(debugIdOf(buildId), QStringLiteral("33221100-5544-7766-8899-aabbccddeeff"));
    // A short id is padded with zeros at its end before the reversal: 01020000 becomes 00000201.
    EXPECT_EQ(debugIdOf(QByteArray::fromHex("0102")),
              QStringLiteral("00000201-0000-0000-0000-000000000000"));
}

}  // namespace
}  // namespace qm::crash::testing
