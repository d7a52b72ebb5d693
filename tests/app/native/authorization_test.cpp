// Authorization handles: one reference per handle, one more per call, released with the last copy.
#include "binding_fixture.h"
#include "native/api/native_errors.h"
#include "native/api/simple.h"

#include <gmock/gmock.h>

#include <optional>

namespace qm::native::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const QString freed = QStringLiteral("free_result");
const QString decremented = QStringLiteral("decrement(auth#1)");

TEST_F(NativeBindingTest, OneHandleServesTwoOperationsAndIsReleasedWithItsLastCopy) {
    initialise();
    std::optional<Authorization> auth = getAuth();
    EXPECT_EQ(auth->nativeSize(), 64);
    std::optional<Authorization> copy = *auth;

    cleanOldInstallation(*copy);
    elevatedCp(*auth, QStringLiteral("/mnt/Quillmere.app"),
               QStringLiteral("/Applications/Quillmere.app"));

    EXPECT_THAT(
        _fake->events(),
        ElementsAre(QStringLiteral("get_auth()"), freed, QStringLiteral("increment(auth#1)"),
                    QStringLiteral("clean_old_installation(auth#1)"), freed,
                    QStringLiteral("new_list(18)"), QStringLiteral("new_list(27)"),
                    QStringLiteral("increment(auth#1)"),
                    QStringLiteral("elevated_cp(auth#1, \"/mnt/Quillmere.app\", "
                                   "\"/Applications/Quillmere.app\")"),
                    freed));
    EXPECT_EQ(_fake->authRefcount(1), 1) << "only the handle's own reference is left";

    auth.reset();
    EXPECT_FALSE(_fake->events().contains(decremented)) << "a copy still holds the reference";
    copy.reset();
    EXPECT_EQ(_fake->events().count(decremented), 1);
    EXPECT_EQ(_fake->authRefcount(1), 0);
}

// The library refuses the record of a later argument: nothing made for the call may be left,
// neither the earlier record nor a reference on the handle.
TEST_F(NativeBindingTest, AFailedArgumentLeavesNoRecordAndNoReference) {
    initialise();
    std::optional<Authorization> auth = getAuth();
    _fake->setReply("new_list", FakeReply{1, FAKE_PAYLOAD_NULL, 27, nullptr, false});

    const auto failure = failureOf([&auth] {
        elevatedCp(*auth, QStringLiteral("/mnt/Quillmere.app"),
                   QStringLiteral("/Applications/Quillmere.app"));
    });

    EXPECT_THAT(textOf(failure).toStdString(), HasSubstr("no buffer for a byte list of 27 bytes"));
    EXPECT_EQ(_fake->liveRecords(), 0);
    EXPECT_EQ(_fake->liveResults(), 0);
    EXPECT_EQ(_fake->authRefcount(1), 1) << "only the handle's own reference is left";
    EXPECT_TRUE(_fake->events().filter(QStringLiteral("elevated_cp")).isEmpty());
}

TEST_F(NativeBindingTest, DisposedHandleFailsOnUseAndIsReleasedOnlyOnce) {
    initialise();
    std::optional<Authorization> auth = getAuth();
    {
        const Authorization copy = *auth;
        auth->dispose();
        EXPECT_TRUE(copy.isDisposed());
        EXPECT_EQ(_fake->events().count(decremented), 1);

        const std::function<void()> uses[] = {
            [&copy] { cleanOldInstallation(copy); },
            [&copy] { elevatedCp(copy, QStringLiteral("/a"), QStringLiteral("/b")); },
        };
        for (const auto& use : uses) {
            const auto failure = failureOf(use);
            EXPECT_TRUE(holds<DisposedHandleError>(failure)) << textOf(failure).toStdString();
            EXPECT_EQ(textOf(failure),
                      QStringLiteral("Use after dispose: this Authorization was used after it had "
                                     "been disposed"));
        }
    }
    auth.reset();
    EXPECT_THAT(_fake->events(), ElementsAre(QStringLiteral("get_auth()"), freed, decremented))
        << "a disposed handle reaches no entry point and is not released again";
}

}  // namespace
}  // namespace qm::native::testing
