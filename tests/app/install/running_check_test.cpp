// isQMRunning with fake pgrep programs on the search path, and once with the real pgrep.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "install/running_check.h"

namespace qm {
namespace {

// Puts folder first on PATH for the lifetime of the object.
class SearchPathPrefix {
public:
    // The old value is kept whole, so the destructor can put it back whatever the new search path
    // looked like.
    explicit SearchPathPrefix(const QString& folder) : saved(qgetenv("PATH")) {
        // With PATH at /usr/bin and a folder /tmp/x this gives /tmp/x:/usr/bin, so the folder's
        // programs win over installed ones of the same name. An empty PATH gets no colon, because
        // an empty entry would mean the current directory.
        qputenv("PATH", QFile::encodeName(folder) + (saved.isEmpty() ? QByteArray() : ":" + saved));
    }
    ~SearchPathPrefix() { qputenv("PATH", saved); }

private:
    QByteArray saved;
};

void writeProgram(const QString& path, const QByteArray& script) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + script);
    file.close();
    // A newly created file has no execute bit, and without it the search would pass over the
    // script. The file is closed first so that the whole script is on disk before anything runs
    // it.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct PgrepOutput {
    const char* name;
    QByteArray output;  // %SELF% and %PARENT% stand for this process and its parent
    bool running;
};

// 999999 is never started here: the expected answers rest on what the fake prints, not on live
// processes.
const PgrepOutput pgrepOutputs[] = {
    {"Nothing", "", false},
    {"OnlyWhiteSpace", "  \n\t\n", false},
    {"OtherProcess", "999999\n", true},
    {"TheInstallerItself", "%SELF%\n", false},
    {"AnAncestorOfTheInstaller", "%PARENT%\n", false},
    {"TheInstallerAndAnotherProcess", "%SELF%\n999999\n", true},
};

class RunningCheckTest : public ::testing::TestWithParam<PgrepOutput> {};

TEST_P(RunningCheckTest, AnswersFromPgrepsOutput) {
    QTemporaryDir folder;
    QByteArray output = GetParam().output;
    // The marks must be replaced before the text goes into the script, where it becomes a printf
    // format and a leftover % would be read as a directive.
    output.replace("%SELF%", QByteArray::number(QCoreApplication::applicationPid()));
    output.replace("%PARENT%", QByteArray::number(static_cast<qint64>(getppid())));
    // The script prints its row only when its first argument is exactly Quillmere; otherwise it
    // exits with 9 and prints nothing. For process 4321 the last row becomes 4321 and 999999 on
    // separate lines.
    writeProgram(folder.filePath(QStringLiteral("pgrep")),
                 "[ \"$1\" = Quillmere ] || exit 9\nprintf '" + output + "'\n");
    // Declared after folder, so PATH is restored before the folder is deleted.
    SearchPathPrefix path(folder.path());

    EXPECT_EQ(isQMRunning(), GetParam().running);
}

INSTANTIATE_TEST_SUITE_P(Outputs, RunningCheckTest, ::testing::ValuesIn(pgrepOutputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunningCheck, RaisesWhenPgrepCannotStart) {
    const QByteArray saved = qgetenv("PATH");
    QTemporaryDir empty;
    // PATH is replaced, not prefixed, or the search would go on to the real pgrep.
    qputenv("PATH", QFile::encodeName(empty.path()));
    EXPECT_THROW(isQMRunning(), std::exception);
    qputenv("PATH", saved);
}

TEST(RunningCheck, SeesARealProcessNamedQuillmere) {
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("Quillmere"));
    // The process takes its name from the executable file, so a copy of sleep called Quillmere is
    // enough. The copy keeps the execute permission.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QProcess quillmere;
    quillmere.start(program, {QStringLiteral("30")});
    ASSERT_TRUE(quillmere.waitForStarted());

    EXPECT_TRUE(isQMRunning());

    quillmere.kill();
    quillmere.waitForFinished();
    EXPECT_TRUE(QTest::qWaitFor([] { return !isQMRunning(); }, 5000));
}

TEST(RunningCheck, IgnoresAQuillmereThatHasEndedButWasNotReaped) {
    QTemporaryDir folder;
    const QByteArray program = QFile::encodeName(folder.filePath(QStringLiteral("Quillmere")));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), QFile::decodeName(program)));
    // A plain fork leaves the reaping to this test, whereas QProcess would collect the child as
    // soon as it noticed the end.
    const pid_t child = fork();
    if (child == 0) {
        execl(program.constData(), program.constData(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and buffered output that the
        // child inherited from the test program.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Not reaped yet: the child stays a zombie named Quillmere until waitpid below.
    ASSERT_TRUE(QTest::qWaitFor(
        [child] {
            // A matching line starts like "4321 (Quillmere) Z": the name shows that execl has
            // happened, the Z that the program has ended. Checking only one of them could let the
            // test go on too early.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            return stat.open(QIODevice::ReadOnly) && stat.readAll().contains("(Quillmere) Z");
        },
        5000));

    EXPECT_FALSE(isQMRunning());

    waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace qm
