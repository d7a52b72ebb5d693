// Synchronous calls through the real binding against the fake library: arguments, replies,
// errors, missing entry points and the release of every result object.
#include "binding_fixture.h"
#include "native/api/native_errors.h"
#include "native/api/simple.h"
#include "native/bridge/native_lib.h"

#include <gmock/gmock.h>

#include <set>
#include <string>

namespace qm::native::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const QString freed = QStringLiteral("free_result");

// Runs the named operation with fixed arguments.
void callOperation(const std::string& operation) {
    if (operation == "mount_dmg") {
        mountDmg(QStringLiteral("/x.dmg"));
    } else if (operation == "detach_dmg") {
        detachDmg(QStringLiteral("/mnt"), true);
    } else if (operation == "check_auth") {
        checkAuth(QStringLiteral("/Applications"));
    } else if (operation == "get_auth") {
        getAuth();
    } else {
        FAIL() << "no such operation in this test: " << operation;
    }
}

TEST_F(NativeBindingTest, OperationsEncodeTheirArgumentsAndFreeEachResultOnce) {
    initialise();

    EXPECT_EQ(mountDmg(QStringLiteral("/tmp/Quillmere.dmg")), QStringLiteral("/fake/mount"));
    detachDmg(QStringLiteral("/fake/mount"), true);
    detachDmg(QStringLiteral("/fake/mount"), false);
    EXPECT_TRUE(checkAuth(QStringLiteral("/Applications")));
    _fake->setReply("check_auth", FakeReply{0, FAKE_PAYLOAD_BOOL, 0, nullptr, false});
    EXPECT_FALSE(checkAuth(QStringLiteral("/Applications")));

    EXPECT_THAT(
        _fake->events(),
        ElementsAre(
            QStringLiteral("new_list(18)"), QStringLiteral("mount_dmg(\"/tmp/Quillmere.dmg\")"),
            freed, QStringLiteral("new_list(11)"),
            QStringLiteral("detach_dmg(\"/fake/mount\", true)"), freed,
            QStringLiteral("new_list(11)"), QStringLiteral("detach_dmg(\"/fake/mount\", false)"),
            freed, QStringLiteral("new_list(13)"), QStringLiteral("check_auth(\"/Applications\")"),
            freed, QStringLiteral("new_list(13)"), QStringLiteral("check_auth(\"/Applications\")"),
            freed));
    EXPECT_EQ(_fake->liveResults(), 0);
}

TEST_F(NativeBindingTest, TextsTravelAsUtf8AndAnEmptyTextAsAZeroLengthRecord) {
    initialise();
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"empty", QString()},
        {"non-ASCII", QStringLiteral("/Volumes/Grüße ☃ 写真/Quillmere.dmg")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        _fake->reset();
        _fake->setReply("mount_dmg", FakeReply{0, FAKE_PAYLOAD_ECHO, 0, nullptr, false});
        const QByteArray utf8 = testCase.text.toUtf8();

        EXPECT_EQ(mountDmg(testCase.text), testCase.text) << "the text came back changed";
        EXPECT_THAT(_fake->events(),
                    ElementsAre(QStringLiteral("new_list(%1)").arg(utf8.size()),
                                QStringLiteral("mount_dmg(\"%1\")").arg(testCase.text), freed));
    }
}

struct ReplyCase {
    const char* name;
    const char* operation;
    FakeReply reply;
    bool (*isExpectedKind)(std::exception_ptr);
    const char* expectedText;
};

TEST_F(NativeBindingTest, RepliesOtherThanSuccessBecomeErrorsAndTheResultIsStillFreedOnce) {
    const ReplyCase cases[] = {
        {"status 1 with error decoder", "mount_dmg",
         FakeReply{1, FAKE_PAYLOAD_TEXT, 0, "disk image is damaged", false}, holds<NativeError>,
         "NativeError(disk image is damaged)"},
        {"authorization refused", "get_auth",
         FakeReply{1, FAKE_PAYLOAD_TEXT, 0, "The authorization was canceled by the user", false},
         holds<NativeError>, "NativeError(The authorization was canceled by the user)"},
        {"status 1 without error decoder", "check_auth",
         FakeReply{1, FAKE_PAYLOAD_TEXT, 0, "no access", false}, holds<UnsupportedMessageError>,
         "An error message arrived from the native library, but no decoder exists for its data: "
         "[1, no access]"},
        {"status 2", "mount_dmg", FakeReply{2, FAKE_PAYLOAD_NULL, 0, nullptr, false},
         holds<StreamClosedError>, "The native library closed the stream of this call (status 2)"},
        {"status 3", "detach_dmg", FakeReply{3, FAKE_PAYLOAD_TEXT, 0, "index out of range", false},
         holds<NativePanic>, "NativePanic(index out of range)"},
        {"status 7", "detach_dmg", FakeReply{7, FAKE_PAYLOAD_NULL, 0, nullptr, false},
         holds<UnsupportedMessageError>, "Unsupported message (action=7)"},
        {"number where a text is needed", "mount_dmg",
         FakeReply{0, FAKE_PAYLOAD_INT, 5, nullptr, false}, holds<NativeTypeError>,
         "Type error: the native library sent integer (5) where a text was expected"},
        {"number as an error message", "mount_dmg",
         FakeReply{1, FAKE_PAYLOAD_INT, 3, nullptr, false}, holds<NativeTypeError>,
         "Type error: the native library sent integer (3) where a text was expected"},
        {"text where a bool is needed", "check_auth",
         FakeReply{0, FAKE_PAYLOAD_TEXT, 0, "yes", false}, holds<NativeTypeError>,
         "Type error: the native library sent text (yes) where a bool was expected"},
        {"text where a handle is needed", "get_auth",
         FakeReply{0, FAKE_PAYLOAD_TEXT, 0, "handle", false}, holds<NativeTypeError>,
         "Type error: the native library sent text (handle) where a list was expected"},
        {"invalid type tag", "mount_dmg", FakeReply{0, FAKE_PAYLOAD_INVALID_TAG, 0, nullptr, false},
         holds<NativeTypeError>, "Can't read invalid data type 42"},
        {"payload without a status", "mount_dmg",
         FakeReply{0, FAKE_PAYLOAD_TEXT, 0, "/fake/mount", true}, holds<NativeTypeError>,
         "Type error: the native library sent text (/fake/mount) where a list was expected"},
    };
    initialise();
    for (const ReplyCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        _fake->reset();
        _fake->setReply(testCase.operation, testCase.reply);

        const auto failure = failureOf([&testCase] { callOperation(testCase.operation); });

        EXPECT_TRUE(testCase.isExpectedKind(failure)) << textOf(failure).toStdString();
        EXPECT_EQ(textOf(failure), QString::fromUtf8(testCase.expectedText));
        EXPECT_EQ(_fake->events().count(freed), 1) << _fake->events().join(u'\n').toStdString();
        EXPECT_FALSE(_fake->events().contains(QStringLiteral("free_result(unknown)")));
        EXPECT_EQ(_fake->liveResults(), 0);
    }
}

TEST_F(NativeBindingTest, MissingOperationEntryPointPanicsAtEveryCallWhileOthersWork) {
    FakeNativeLibrary& fake = useFakeIn(fakeWithoutMountDmgFolder());
    initialise();

    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        const auto failure = failureOf([] { mountDmg(QStringLiteral("/x.dmg")); });
        ASSERT_TRUE(holds<NativePanic>(failure)) << textOf(failure).toStdString();
        EXPECT_THAT(textOf(failure).toStdString(),
                    StartsWith("NativePanic(EXECUTE_SYNC_ABORT Failed to lookup symbol "
                               "'bridgegen_quillmere_installer_wire_mount_dmg'"));
        EXPECT_THAT(textOf(failure).toStdString(), HasSubstr(" at "));
    }
    EXPECT_TRUE(fake.events().isEmpty()) << "no record may be made for a call that cannot happen";

    EXPECT_TRUE(checkAuth(QStringLiteral("/Applications")));
}

// The fake with some entry points hidden from the binding's lookup, as if not exported.
OpenedLibrary openFakeHiding(std::shared_ptr<std::set<std::string>> hidden) {
    OpenedLibrary library = openNativeLibrary(LibraryLocations{QString(), fakeFolder()});
    library.lookup = [exported = library.lookup, hidden](const char* symbol) -> void* {
        if (hidden->count(symbol) != 0) {
            throw SymbolLookupError(
                QStringLiteral("Failed to lookup symbol '%1': hidden by the test")
                    .arg(QString::fromLatin1(symbol)));
        }
        return exported(symbol);
    };
    return library;
}

TEST_F(NativeBindingTest, EntryPointIsLookedUpAgainAfterAFailedLookupAndKeptAfterSuccess) {
    const auto hidden = std::make_shared<std::set<std::string>>(
        std::set<std::string>{"bridgegen_quillmere_installer_wire_mount_dmg"});
    const auto failure =
        runToEnd(NativeLib::instance().init([hidden] { return openFakeHiding(hidden); }));
    ASSERT_EQ(failure, nullptr) << textOf(failure).toStdString();
    _fake->reset();

    const auto whileHidden = failureOf([] { mountDmg(QStringLiteral("/x.dmg")); });
    EXPECT_THAT(textOf(whileHidden).toStdString(), StartsWith("NativePanic(EXECUTE_SYNC_ABORT "));

    hidden->clear();
    EXPECT_EQ(mountDmg(QStringLiteral("/x.dmg")), QStringLiteral("/fake/mount"));

    hidden->insert("bridgegen_quillmere_installer_wire_mount_dmg");
    EXPECT_EQ(mountDmg(QStringLiteral("/y.dmg")), QStringLiteral("/fake/mount"))
        << "a bound entry point must not be looked up again";
    EXPECT_EQ(_fake->events().count(freed), 2);
}

}  // namespace
}  // namespace qm::native::testing
