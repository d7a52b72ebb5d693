// The browser fallback with an injected opener.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "base/errors.h"
#include "browser/browser.h"
#include "support/crash_trail.h"
#include "support/outcome.h"

namespace qm {
namespace {

using test::failureOf;

const QString kUrl = QStringLiteral("https://quillmere.example/download");

// opened is what the injected opener returns, that is, whether a browser took the URL.
struct OpenerCase {
    const char* name;
    bool opened;
};

class BrowserOpener : public ::testing::TestWithParam<OpenerCase> {};

// The opener records each URL it is given and returns the case's result. An opener that returns
// false is no failure for the caller: openInBrowser still completes, and the difference shows only
// in a second breadcrumb and one event.
TEST_P(BrowserOpener, ReportsOnlyWhenNothingWasOpened) {
    test::CrashTrail trail;
    QList<QUrl> handed;
    const bool opened = GetParam().opened;
    const auto failure = failureOf(openInBrowser(kUrl, [&](const QUrl& url) {
        handed.append(url);
        return opened;
    }));
    ASSERT_FALSE(failure) << failure.text().toStdString();
    // Comparing the whole list checks both that the URL arrives unchanged and that the opener is
    // called exactly once.
    EXPECT_EQ(handed, QList<QUrl>{QUrl(kUrl)});
    if (opened) {
        EXPECT_EQ(trail.newBreadcrumbs(),
                  QStringList{QStringLiteral("Opening URL in browser: ") + kUrl});
        EXPECT_TRUE(trail.events().isEmpty());
        return;
    }
    EXPECT_EQ(trail.newBreadcrumbs(),
              (QStringList{QStringLiteral("Opening URL in browser: ") + kUrl,
                           QStringLiteral("Could not open url in browser: ") + kUrl}));
    // Asserted rather than expected, because first() on an empty list is invalid.
    ASSERT_EQ(trail.events().size(), 1);
    const QJsonObject& event = trail.events().first();
    const QJsonValue message = event.value(QStringLiteral("message"));
    // The message may be a plain string or an object holding its text under "formatted"; the test
    // accepts either form.
    const QString messageText =
        message.isObject() ? message.toObject().value(QStringLiteral("formatted")).toString()
                           : message.toString();
    EXPECT_EQ(messageText, QStringLiteral("Could not open url in browser"));  // without the URL
    EXPECT_EQ(event.value(QStringLiteral("level")).toString(), QStringLiteral("info"));
}

INSTANTIATE_TEST_SUITE_P(Cases, BrowserOpener,
                         ::testing::Values(OpenerCase{"opened", true},
                                           OpenerCase{"notOpened", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BrowserFallback, TextThatIsNoUrlFailsAfterTheFirstBreadcrumb) {
    for (const QString& text : {QStringLiteral("http://[::1"), QStringLiteral("")}) {
        test::CrashTrail trail;
        bool called = false;
        const auto failure = failureOf(openInBrowser(text, [&](const QUrl&) {
            called = true;
            return true;
        }));
        EXPECT_TRUE(failure.is<Error>()) << text.toStdString();
        EXPECT_FALSE(called);
        EXPECT_EQ(trail.newBreadcrumbs(),
                  QStringList{QStringLiteral("Opening URL in browser: ") + text});
        EXPECT_TRUE(trail.events().isEmpty());
    }
}

}  // namespace
}  // namespace qm
