// Initialisation of the binding: state errors, hook-up, the initApp reply and its port.
#include "binding_fixture.h"
#include "native/api/native_errors.h"
#include "native/api/simple.h"
#include "native/bridge/native_lib.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QThread>

namespace qm::native::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

QCoro::Task<> initNotingThread(QThread** resumedOn) {
    co_await NativeLib::instance().init();
    *resumedOn = QThread::currentThread();
}

TEST_F(NativeBindingTest, OperationsBeforeInitFailWithoutCallingTheLibrary) {
    const struct {
        const char* name;
        std::function<void()> call;
    } operations[] = {
        {"mountDmg", [] { mountDmg(QStringLiteral("/x.dmg")); }},
        {"detachDmg", [] { detachDmg(QStringLiteral("/mnt"), true); }},
        {"checkAuth", [] { checkAuth(QStringLiteral("/Applications")); }},
        {"getAuth", [] { getAuth(); }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.name);
        const auto failure = failureOf(operation.call);
        EXPECT_TRUE(holds<NotInitializedError>(failure)) << textOf(failure).toStdString();
        EXPECT_THAT(textOf(failure).toStdString(), HasSubstr("has not been initialised"));
        EXPECT_THAT(textOf(failure).toStdString(), HasSubstr("await NativeLib::init()"));
    }
    EXPECT_TRUE(_fake->events().isEmpty()) << _fake->events().join(u'\n').toStdString();
}

TEST_F(NativeBindingTest, InitHooksUpAndResumesOnTheUiThreadAfterTheReplyFromAnotherThread) {
    QThread* resumedOn = nullptr;
    const auto failure = runToEnd(initNotingThread(&resumedOn));

    ASSERT_EQ(failure, nullptr) << textOf(failure).toStdString();
    EXPECT_THAT(
        _fake->events(),
        ElementsAre(QStringLiteral("store_post_object"),
                    QStringLiteral("init_host_api(version=1, size=%1)").arg(sizeof(NbHostApi)),
                    QStringLiteral("init_app")));
    EXPECT_EQ(_fake->initReplyState(), 1) << "1: posted from a thread of its own and accepted";
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
    EXPECT_TRUE(NativeLib::instance().isInitialized());
}

TEST_F(NativeBindingTest, PortAcceptsOneMessageAndRefusesUnknownPorts) {
    const auto failure = runToEnd(NativeLib::instance().init());
    ASSERT_EQ(failure, nullptr) << textOf(failure).toStdString();
    const int64_t usedPort = _fake->lastInitPort();
    ASSERT_NE(usedPort, 0);

    EXPECT_FALSE(_fake->postTo(usedPort)) << "a reply port is single-use";
    EXPECT_FALSE(_fake->postTo(usedPort + 1000)) << "no such port was opened";
}

TEST_F(NativeBindingTest, SecondInitFailsWhetherOrNotTheFirstInitAppSucceeded) {
    const struct {
        const char* name;
        FakeReply initReply;
        const char* firstFailure;  // "" for success
    } cases[] = {
        {"first init succeeded", FakeReply{0, FAKE_PAYLOAD_NULL, 0, nullptr, false}, ""},
        {"first initApp failed", FakeReply{1, FAKE_PAYLOAD_TEXT, 0, "not ready", false},
         "An error message arrived from the native library, but no decoder exists for its data: "
         "[1, not ready]"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        NativeLib::resetInstanceForTesting();
        _fake->reset();
        _fake->setReply("init_app", testCase.initReply);

        const auto first = runToEnd(NativeLib::instance().init());
        EXPECT_EQ(textOf(first), QString::fromUtf8(testCase.firstFailure));
        EXPECT_TRUE(NativeLib::instance().isInitialized());

        const auto second = runToEnd(NativeLib::instance().init());
        EXPECT_TRUE(holds<InitializedTwiceError>(second)) << textOf(second).toStdString();
        EXPECT_THAT(textOf(second).toStdString(), HasSubstr("must not be initialised twice"));
        EXPECT_EQ(_fake->events().count(QStringLiteral("init_app")), 1)
            << "the second init must not touch the library";
    }
}

TEST_F(NativeBindingTest, MissingFirstHookUpEntryPointExplainsWhichLibraryWasOpened) {
    FakeNativeLibrary& fake = useFakeIn(fakeWithoutStorePostObjectFolder());

    const auto failure = runToEnd(NativeLib::instance().init());

    ASSERT_TRUE(holds<HookUpError>(failure)) << textOf(failure).toStdString();
    const QStringList lines = textOf(failure).split(u'\n');
    ASSERT_EQ(lines.size(), 4) << textOf(failure).toStdString();
    EXPECT_THAT(lines[0].toStdString(),
                StartsWith("Failed to lookup symbol 'native_builder_store_post_object'"));
    EXPECT_THAT(lines[1].toStdString(), HasSubstr("native library was not loaded correctly"));
    EXPECT_EQ(lines[2], QStringLiteral("Debug information of the external library: by open(") +
                            fake.libraryPath() + u')');
    EXPECT_THAT(lines[3].toStdString(), StartsWith("Original stack trace: at "));
    EXPECT_FALSE(NativeLib::instance().isInitialized());
    EXPECT_TRUE(fake.events().isEmpty()) << fake.events().join(u'\n').toStdString();
}

TEST_F(NativeBindingTest, UnloadableLibraryFailsInitWithTheLoadersError) {
    const QString folder = QStringLiteral("/nonexistent/quillmere-native");
    qputenv("QM_NATIVE_LIB_DIR", folder.toUtf8());

    const auto failure = runToEnd(NativeLib::instance().init());

    EXPECT_TRUE(holds<LibraryLoadError>(failure)) << textOf(failure).toStdString();
    EXPECT_THAT(textOf(failure).toStdString(), HasSubstr("native_lib.framework/native_lib"));
    EXPECT_FALSE(NativeLib::instance().isInitialized());
}

}  // namespace
}  // namespace qm::native::testing
