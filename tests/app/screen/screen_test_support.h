// Helpers shared by the screen tests: waiting on the event loop and screenshots; the crash
// reporter's trail comes from support/crash_trail.h.
#pragma once

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <functional>

#include "support/crash_trail.h"

class QWidget;

namespace qm::screen::testing {

// Lets the event loop run until predicate holds, at most a few seconds; true when it held.
bool waitUntil(const std::function<bool()>& predicate);
// Lets the event loop run its pending work.
void settle();

// Saves widget's picture as <test build folder>/screenshots/<name>.png (a failed save fails the
// test) and returns it, for the test to check what it shows.
QImage saveScreenshot(QWidget* widget, const QString& name);

}  // namespace qm::screen::testing

// Readable gtest output for Qt texts.
#include <QString>
#include <ostream>
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
