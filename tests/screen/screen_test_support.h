// Helpers shared by the screen tests: the crash reporter switched on, captured events, waiting
// on the event loop, and screenshots.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <functional>

class QWidget;

namespace qm::screen::testing {

// Starts the process-wide crash reporter once, with a DSN that points at a closed local port,
// so that breadcrumbs and captures are recorded.
void enableCrashReporter();

// The breadcrumb messages recorded so far, oldest first.
QStringList breadcrumbMessages();

// Records every event the crash reporter captures while it lives.
class CapturedEvents {
public:
    CapturedEvents();
    ~CapturedEvents();

    const QList<QJsonObject>& events() const { return _events; }
    // Whether some captured event carries text (in any field).
    bool anyMentions(const QString& text) const;

    // Runs for each event as it is captured.
    std::function<void(const QJsonObject&)> onEvent;

private:
    QList<QJsonObject> _events;
};

// Lets the event loop run until predicate holds, at most a few seconds; true when it held.
bool waitUntil(const std::function<bool()>& predicate);
// Lets the event loop run its pending work.
void settle();

// Saves widget's picture as <test build folder>/screenshots/<name>.png.
void saveScreenshot(QWidget* widget, const QString& name);

}  // namespace qm::screen::testing

// Readable gtest output for Qt texts.
#include <QString>
#include <ostream>
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
