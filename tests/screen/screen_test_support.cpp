#include "screen_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QWidget>

#include "crash/crash_reporter.h"

namespace qm::screen::testing {

void enableCrashReporter() {
    static const bool started = [] {
        crash::start(
            [](crash::Options& options) {
                options.dsn = QStringLiteral("http://key@127.0.0.1:9/1");
            },
            {});
        return true;
    }();
    Q_UNUSED(started);
}

QStringList breadcrumbMessages() {
    QStringList messages;
    for (const crash::Breadcrumb& breadcrumb : crash::breadcrumbs()) {
        messages << breadcrumb.message;
    }
    return messages;
}

CapturedEvents::CapturedEvents() {
    crash::setEventObserver([this](const QJsonObject& event) {
        _events << event;
        if (onEvent) {
            onEvent(event);
        }
    });
}

CapturedEvents::~CapturedEvents() {
    crash::setEventObserver({});
}

bool CapturedEvents::anyMentions(const QString& text) const {
    // Compare in the events' own JSON spelling, so that line breaks and quotes match.
    QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    const QByteArray needle = quoted.mid(2, quoted.size() - 4);
    for (const QJsonObject& event : _events) {
        if (QJsonDocument(event).toJson(QJsonDocument::Compact).contains(needle)) {
            return true;
        }
    }
    return false;
}

bool waitUntil(const std::function<bool()>& predicate) {
    return QTest::qWaitFor(predicate, 5000);
}

void settle() {
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void saveScreenshot(QWidget* widget, const QString& name) {
    const QDir folder(QStringLiteral(QM_SCREENSHOT_DIR));
    folder.mkpath(QStringLiteral("."));
    widget->grab().save(folder.filePath(name + QStringLiteral(".png")), "PNG");
}

}  // namespace qm::screen::testing
