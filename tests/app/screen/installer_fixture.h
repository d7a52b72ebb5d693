// A shown installer window driven by fake steps, with the crash reporter recording.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "fake_installer_steps.h"
#include "installer_window.h"
#include "kit/alerts.h"
#include "screen_test_support.h"

namespace qm::screen::testing {

class InstallerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        test::startCrashReporter();
        kit::clearAlertAnswers();
        breadcrumbMark = test::breadcrumbMessages().size();
    }

    void TearDown() override {
        kit::clearAlertAnswers();
        // Let a running attempt and any detached step end while the fake still exists: their
        // coroutines would otherwise resume later on a fake that is gone.
        if (installer) {
            EXPECT_TRUE(waitUntil([this] { return !state().isAttemptRunning(); }));
            settle();
        }
    }

    // Builds and shows the window; the flow starts after its first frame.
    void showInstaller() {
        installer = std::make_unique<InstallerWindow>(fake.steps());
        installer->window().show();
    }

    // Shows the window and lets the first attempt end without anything to install (no piece
    // downloaded), then forgets the calls it made.
    void showIdleInstaller() {
        showInstaller();
        ASSERT_TRUE(waitUntil([this] {
            return fake.count(QStringLiteral("download returned")) == 1;
        })) << fake.calls.join(u'|').toStdString()
            << " dialogs: " << dialogTitles().join(u'|').toStdString();
        ASSERT_TRUE(waitUntil([this] { return !state().isAttemptRunning(); }));
        fake.calls.clear();
    }

    MainAppState& state() { return installer->state(); }
    QWidget* window() { return &installer->window(); }
    QList<kit::AlertDialog*> dialogs() { return kit::openAlerts(window()); }
    QStringList dialogTitles() {
        QStringList titles;
        for (kit::AlertDialog* dialog : dialogs()) {
            titles << dialog->content().title;
        }
        return titles;
    }
    QStringList newBreadcrumbs() const { return test::breadcrumbMessages().mid(breadcrumbMark); }

    FakeInstallerSteps fake;
    std::unique_ptr<InstallerWindow> installer;
    qsizetype breadcrumbMark = 0;
};

}  // namespace qm::screen::testing
