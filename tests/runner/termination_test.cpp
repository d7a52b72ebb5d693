// A termination request mid-download (a logout, a shutdown, Ctrl-C) ends the installer's program
// as closing its window does: normally, and without leaving the partial image behind. The child
// is the program's own start-up with a screen that downloads from the local server.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "release_server.h"

namespace qm {
namespace {

struct SignalCase {
    const char* name;
    int signal;
};

class TerminationMidDownload : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TerminationMidDownload, EndsNormallyAndDeletesThePartialImage) {
    QTemporaryDir dir;
    tools::ReleaseServer server;
    ASSERT_TRUE(server.start());
    const QString savePath = dir.path() + QStringLiteral("/image.dmg");

    // The body stops half-way and stays silent, far shorter than the receive timeout.
    QProcess child;
    child.setProgram(QStringLiteral(QM_TERMINATION_CHILD));
    child.setArguments(
        {server.baseUrl().toString() + QStringLiteral("/stall-body/300000"), savePath});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    // The server runs on this thread's loop, so wait by spinning it. A child that dies first
    // (a failed start, a sanitizer report) ends the wait with what it printed.
    QByteArray output;
    (void)QTest::qWaitFor(
        [&] {
            output += child.readAllStandardOutput();
            return output.contains("receiving") || child.state() == QProcess::NotRunning;
        },
        5000);
    ASSERT_TRUE(output.contains("receiving"))
        << "no first piece; the child said: " << child.readAllStandardError().toStdString();
    ASSERT_TRUE(QFileInfo::exists(savePath));

    ::kill(static_cast<pid_t>(child.processId()), GetParam().signal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 5000))
        << "still running after the termination request";

    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "killed by the signal";
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(savePath));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationMidDownload,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
