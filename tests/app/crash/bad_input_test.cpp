// Texts of any shape become valid JSON that the server accepts; nothing throws.
#include <gtest/gtest.h>

#include "crash/event_payload.h"
#include "reporter_fixture.h"
#include "sentry_event_fields.h"

namespace qm::crash::testing {
namespace {

namespace fields = qm::sentry_event;

struct OddTextCase {
    const char* name;
    QString text;
};

// ReporterTest is already a test fixture, so WithParamInterface adds just the parameter.
class OddText : public ReporterTest, public ::testing::WithParamInterface<OddTextCase> {};

// A std::exception whose what() is exactly the given bytes.
class RawError : public std::exception {
public:
    explicit RawError(QByteArray bytes) : _bytes(std::move(bytes)) {}
    const char* what() const noexcept override { return _bytes.constData(); }

private:
    // Held by the error itself, so the pointer that what() returns stays valid as long as the
    // error does.
    QByteArray _bytes;
};

// One text serves as user, tag name, tag value, breadcrumb, message and exception. The message is
// captured before the exception, which is why event 0 is checked for the message and event 1 for
// the exception.
TEST_P(OddText, TravelsUnchangedThroughEveryField) {
    const QString text = GetParam().text;
    startReporter();
    configureScope([text](Scope& scope) {
        scope.setUser({text, text});
        scope.setTag(text, text);
    });
    addBreadcrumb(text);
    captureMessage(text);
    captureException(RawError(text.toUtf8()));
    ASSERT_TRUE(sink.waitForEvents(2, 5000));
    for (const QJsonObject& event : sink.receivedEvents()) {
        // Exactly one breadcrumb in both events: capturing the message must not add one to the
        // event that follows.
        EXPECT_EQ(fields::breadcrumbMessages(event), QStringList{text});
        EXPECT_EQ(event.value("user").toObject().value("username").toString(), text);
        EXPECT_EQ(fields::tag(event, text), text);
    }
    EXPECT_EQ(fields::messageText(sink.receivedEvents().at(0)), text);
    EXPECT_EQ(fields::exceptionValue(sink.receivedEvents().at(1)), text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OddText,
    ::testing::Values(
        OddTextCase{"quotes", QStringLiteral("say \"hi\" and 'bye' \\ /")},
        OddTextCase{"newlines", QStringLiteral("line one\nline two\r\n\n")},
        OddTextCase{"control_characters", QStringLiteral("a\tb\u0001c\u001fd")},
        OddTextCase{"non_ascii", QStringLiteral("Grüße, 日本語, emoji 🦄, RTL עברית")},
        OddTextCase{"json_lookalike", QStringLiteral("{\"type\":\"event\",\"length\":0}\n{}")},
        OddTextCase{"empty", QString()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReporterTest, AHugeBreadcrumbIsCutAndTheEventStillGoes) {
    startReporter();
    // 1,048,576 UTF-16 units.
    const QString huge(1024 * 1024, u'x');
    addBreadcrumb(huge);
    addBreadcrumb(QStringLiteral("small"));
    captureMessage(huge);
    const QJsonObject event = waitForEvent();
    const QStringList crumbs = fields::breadcrumbMessages(event);
    ASSERT_EQ(crumbs.size(), 2);
    EXPECT_EQ(crumbs.at(0).size(), maxTextLength);
    // The last unit is left out of the comparison, so a cut text may end in a mark of its own.
    EXPECT_TRUE(huge.startsWith(crumbs.at(0).chopped(1)));
    EXPECT_EQ(crumbs.at(1), QStringLiteral("small"));
    EXPECT_EQ(fields::messageText(event).size(), maxTextLength);
}

// The letters and three pairs of two units each make maxTextLength + 4 units, so the text must be
// cut. If the limit were 100, the first pair would take indices 98 and 99, and keeping 99 units
// would leave half of it.
TEST_F(ReporterTest, CuttingNeverSplitsASurrogatePair) {
    QString text(maxTextLength - 2, u'a');
    text += QStringLiteral("🦄🦄🦄");
    const QString cut = boundedText(text);
    EXPECT_LE(cut.size(), maxTextLength);
    // Looks at the unit before the last, where a split pair would leave its first half if an end
    // mark follows.
    EXPECT_FALSE(cut.at(cut.size() - 2).isHighSurrogate());
    EXPECT_TRUE(cut.isValidUtf16());
}

TEST_F(ReporterTest, InvalidUtf8FromWhatStillMakesValidJson) {
    startReporter();
    // The bytes ff and fe never occur in UTF-8, and c3 starts a two-byte character that the end of
    // the text cuts off. Only the valid beginning is compared.
    captureException(RawError(QByteArray("bad \xff\xfe bytes \xc3")));
    const QJsonObject event = waitForEvent();
    EXPECT_TRUE(fields::exceptionValue(event).startsWith(QStringLiteral("bad ")));
}

}  // namespace
}  // namespace qm::crash::testing
