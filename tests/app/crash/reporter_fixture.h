// A fresh reporter for every test, pointed at a local Sentry sink.
#pragma once

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTemporaryDir>

#include "crash/crash_reporter.h"
#include "qt_printers.h"
#include "sentry_sink.h"

namespace qm::crash::testing {

class ReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetForTesting();
        sink.start();
    }
    void TearDown() override {
        resetForTesting();
        EXPECT_TRUE(sink.rejections().isEmpty()) << sink.rejections().join(u'\n').toStdString();
    }

    // Starts the reporter with the installer's options, sending to dsn (the sink by default),
    // with a cache folder of this test's own (or the one given).
    void startReporter(const QString& dsn) { startReporter(dsn, cacheDirectory()); }
    void startReporter(const QString& dsn, const QString& cache) {
        start(
            [dsn, cache](Options& options) {
                options.dsn = dsn;
                options.tracesSampleRate = 1.0;
                options.environment = QStringLiteral("production");
                options.cacheDirectory = cache;
            },
            {});
    }
    void startReporter() { startReporter(sink.dsn()); }

    // Waits for the sink's count-th event and returns it ({} with a test failure otherwise).
    QJsonObject waitForEvent(int count = 1) {
        if (!sink.waitForEvents(count, 5000)) {
            ADD_FAILURE() << "the sink got " << sink.receivedEvents().size() << " events, not "
                          << count;
            return {};
        }
        return sink.receivedEvents().at(count - 1);
    }

    QString cacheDirectory() const { return cacheRoot.filePath(QStringLiteral("sentry")); }

    QTemporaryDir cacheRoot;
    SentrySink sink;
};

}  // namespace qm::crash::testing
