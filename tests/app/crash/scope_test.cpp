// The scope: the installer's context, what a failing scope callback leaves behind, and the
// options and app runner of start().
#include <gtest/gtest.h>

#include <QSysInfo>

#include "base/errors.h"
#include "crash/installer_context.h"
#include "reporter_fixture.h"
#include "sentry_event_fields.h"

namespace qm::crash::testing {
namespace {

namespace fields = qm::sentry_event;

using Scope = ReporterTest;

TEST_F(Scope, InstallerContextReadsTheProcessEnvironment) {
    // Kept so that the process gets its own value back. The context is read during
    // setupInstallerContext, so the variable can be restored before the event is captured.
    const QByteArray saved = qgetenv("LOGNAME");
    qputenv("LOGNAME", "bob");
    startReporter();
    setupInstallerContext();
    qputenv("LOGNAME", saved);
    captureMessage(QStringLiteral("m"));
    const QJsonObject event = waitForEvent();
    EXPECT_EQ(event.value("user").toObject().value("username").toString(), QStringLiteral("bob"));
    EXPECT_EQ(event.value("user").toObject().value("id").toString(), QSysInfo::machineHostName());
    EXPECT_EQ(event.value("tags").toObject().size(), 4);
}

TEST_F(Scope, WithoutLognameNoUserAndNoTagsButBreadcrumbsStay) {
    startReporter();
    // Passed in explicitly, so the real environment, where LOGNAME is usually set, plays no part.
    QProcessEnvironment withoutLogname;
    withoutLogname.insert(QStringLiteral("HOME"), QStringLiteral("/home/x"));
    setupInstallerContext(withoutLogname);
    addBreadcrumb(QStringLiteral("Internet connection verified"));
    captureException(InstallerError(QStringLiteral("no network")));
    const QJsonObject event = waitForEvent();
    // Both fields have to be absent altogether, not present and empty.
    EXPECT_FALSE(event.contains("user"));
    EXPECT_FALSE(event.contains("tags"));
    EXPECT_EQ(fields::breadcrumbMessages(event), QStringList{"Internet connection verified"});
}

TEST_F(Scope, AnEmptyLognameIsStillALogname) {
    startReporter();
    QProcessEnvironment environment;
    // The key is present although its value is empty, so the context must ask whether LOGNAME
    // exists and not whether it has text.
    environment.insert(QStringLiteral("LOGNAME"), QString());
    setupInstallerContext(environment);
    captureMessage(QStringLiteral("m"));
    const QJsonObject event = waitForEvent();
    EXPECT_EQ(event.value("user").toObject().value("username").toString(), QString());
    // This check tells the two cases apart: a missing user would also give an empty username
    // above, but the four tags are set only when LOGNAME exists.
    EXPECT_EQ(event.value("tags").toObject().size(), 4);
}

TEST_F(Scope, AFailingCallbackLeavesTheScopeAsItWas) {
    startReporter();
    configureScope([](crash::Scope& scope) {
        scope.setUser({QStringLiteral("host"), QStringLiteral("carol")});
        scope.setTag(QStringLiteral("kept"), QStringLiteral("yes"));
    });
    // Changes the user and a tag before it throws, so a scope that kept changes up to the
    // exception would report mallory and a second tag. A callback takes effect as a whole or not
    // at all, and the exception does not reach the caller.
    configureScope([](crash::Scope& scope) {
        scope.setUser({QStringLiteral("other"), QStringLiteral("mallory")});
        scope.setTag(QStringLiteral("half-done"), QStringLiteral("no"));
        throw InstallerError(QStringLiteral("callback failed midway"));
    });
    configureScope([](crash::Scope&) { throw 42; });  // not even a std::exception
    captureMessage(QStringLiteral("m"));
    const QJsonObject event = waitForEvent();
    EXPECT_EQ(event.value("user").toObject().value("username").toString(), QStringLiteral("carol"));
    // Compares the whole object, so the tag of the failed callback must be gone and the one of the
    // first callback still there.
    EXPECT_EQ(event.value("tags").toObject(), (QJsonObject{{"kept", "yes"}}));
}

TEST_F(Scope, StartHandsTheDefaultOptionsToTheCallbackThenRunsTheApp) {
    Options seen;
    bool appRan = false;
    // Copies the options unchanged, so the checks below see the defaults. Without a DSN the
    // reporter stays off, yet the app has to run.
    start([&seen](Options& options) { seen = options; }, [&appRan] { appRan = true; });
    EXPECT_TRUE(appRan);
    EXPECT_FALSE(isEnabled());  // the default DSN is empty
    EXPECT_EQ(seen.maxBreadcrumbs, 100);
    EXPECT_FALSE(seen.debug);
    EXPECT_TRUE(seen.dsn.isEmpty());
}

TEST_F(Scope, AnOptionsCallbackThatThrowsLeavesTheReporterOffAndTheAppRuns) {
    bool appRan = false;
    // Sets a valid DSN before it throws, so a reporter that went on with the half-filled options
    // would be enabled. The exception must not keep the app from running either.
    start(
        [this](Options& options) {
            options.dsn = sink.dsn();
            throw InstallerError(QStringLiteral("bad options"));
        },
        [&appRan] { appRan = true; });
    EXPECT_TRUE(appRan);
    EXPECT_FALSE(isEnabled());
}

TEST_F(Scope, TheAppRunnerRunsWithTheReporterEnabled) {
    bool enabledInside = false;
    // The state is read inside the runner, because what counts is that the reporter is already on
    // while the app runs, not just after start() has returned.
    start([this](Options& options) { options.dsn = sink.dsn(); },
          [&enabledInside] { enabledInside = isEnabled(); });
    EXPECT_TRUE(enabledInside);
}

}  // namespace
}  // namespace qm::crash::testing
