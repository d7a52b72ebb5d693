// Quitting the application in the middle of an update, with every transfer lane inside a range's
// body and a worker inside the copy of an installed file: when the quit handling returns, no lane
// or worker of the update is left, the assembly folder is gone, and nothing brings it back.
#include <gtest/gtest.h>

#include <pthread.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "delta_update/range_fetch.h"
#include "install_transaction/install_transaction.h"
#include "update_fixture.h"

namespace qm::delta::testing {
namespace {

constexpr int kWait = 30000;

// The threads of this process that are transfer lanes, by the name each lane gives its thread.
int laneThreads() {
    int lanes = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "qm-lane") {
            ++lanes;
        }
    }
    return lanes;
}

bool onLaneThread() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::strcmp(name, "qm-lane") == 0;
}

// The write-back hint that the assembly gives for every file it completes in a staging folder.
// A reuse worker completing a file is held here, in the middle of its job, until the quit has
// begun and no lane is left: the quit handling ends the lanes first and then waits for the
// workers, so a held worker is still inside its job when the lanes are gone. A worker that no
// quit reaches stays held until release().
class HeldReuseWorkers : public transaction::DiskSync {
public:
    void startWriteBack(int) override {
        ++_completed;
        if (onLaneThread() || QThread::currentThread() == QCoreApplication::instance()->thread()) {
            return;
        }
        ++_held;
        while (!_released.load() && !(_quitting.load() && laneThreads() == 0)) {
            // A quit that waits for this worker while its lanes run on would wait forever: the
            // worker goes on after a while, and says so.
            if (_quitting.load() && std::chrono::steady_clock::now() > _quitDeadline.load()) {
                _gaveUp.store(true);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        --_held;
    }
    void flushStagedTree(int) override {}
    bool swap(int, int, const char*) override { return false; }
    void flushFolder(int) override {}

    void quitBegins() {
        _quitDeadline.store(std::chrono::steady_clock::now() + std::chrono::seconds(10));
        _quitting.store(true);
    }
    void release() { _released.store(true); }
    int held() const { return _held.load(); }
    int completed() const { return _completed.load(); }
    bool gaveUp() const { return _gaveUp.load(); }

private:
    std::atomic<std::chrono::steady_clock::time_point> _quitDeadline{};
    std::atomic<bool> _quitting{false};
    std::atomic<bool> _gaveUp{false};
    std::atomic<bool> _released{false};
    std::atomic<int> _held{0};
    std::atomic<int> _completed{0};
};

struct QuitCase {
    const char* name;
    bool staged;  // assembled in a staging folder of the applications folder, else the download's
};

std::ostream& operator<<(std::ostream& out, const QuitCase& c) {
    return out << c.name;
}

class QuitMidUpdate : public UpdateFixture, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitMidUpdate, EndsItsLanesAndWorkersBeforeTheFolderGoes) {
    install(build141());
    BundleContent next = build141();
    // Ten changed files, each a chain of its own: every lane has a range to fetch. The others
    // are reused.
    for (int i = 0; i < 10; ++i) {
        const QString path =
            QStringLiteral("Contents/Resources/r%1.dat").arg(i, 2, 10, QChar(u'0'));
        BundleFile& file = next.files.at(path);
        file.content = "<" + path.toUtf8() + "@142>" + file.content.mid(path.size() + 6);
    }
    const SignedImage image = publish(next, QStringLiteral("Quillmere-142.dmg"));
    const QString applications = QFileInfo(installedBundle()).path();

    HeldReuseWorkers disk;
    DeltaRequest request = requestFor(image);
    request.largestRequest = 16 * 1024;
    request.disk = &disk;
    if (GetParam().staged) {
        std::optional<transaction::StagingFolder> staging =
            transaction::stagingFolderIfAllowed(QFile::encodeName(applications).toStdString());
        ASSERT_TRUE(staging.has_value());
        request.staging = std::make_shared<transaction::StagingFolder>(std::move(*staging));
        request.folder = QFile::decodeName(request.staging->shownPath().c_str());
    }
    const QString folder = request.folder;
    const QString imagePath = imageUrlPath(QStringLiteral("Quillmere-142.dmg"));
    DeltaCallbacks callbacks{
        // From the first range on the image trickles: every lane stays inside its body.
        [this, imagePath](qint64, qint64) { server.setTrickle(imagePath, 256, 100); },
        {},
        {},
    };
    QCoro::Task<test::Outcome<AssembledUpdate>> update =
        test::captureOutcome(assembleUpdate(request, callbacks));
    request.staging.reset();  // the update's own reference is the one left

    // The signature's range, then one range on every lane.
    const auto inFlight = [&] {
        return server.requestCount(imagePath) >= 1 + parallelRanges &&
               laneThreads() == parallelRanges && (!GetParam().staged || disk.held() > 0);
    };
    ASSERT_TRUE(QTest::qWaitFor(inFlight, kWait))
        << server.requestCount(imagePath) << " requests, " << laneThreads() << " lanes, "
        << disk.held() << " workers held";
    ASSERT_TRUE(QFileInfo::exists(folder));

    disk.quitBegins();
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);

    EXPECT_EQ(laneThreads(), 0) << "lanes still run after the quit handling";
    EXPECT_FALSE(disk.gaveUp()) << "the quit waited for a worker before its lanes had ended";
    // (The pool's own count of active threads lags behind a finished job: it is no measure.)
    EXPECT_EQ(disk.held(), 0)
        << "reuse workers are still inside their jobs after the quit handling";
    EXPECT_FALSE(QFileInfo::exists(folder));
    const int completedAtQuit = disk.completed();

    // Should the event loop go on, what is left of the update ends without a fallback and
    // without bringing anything back.
    disk.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return update.isReady(); }, kWait));
    const test::Outcome<AssembledUpdate> outcome = QCoro::waitFor(std::move(update));
    EXPECT_TRUE(outcome.failure.is<UpdateStopped>()) << outcome.failure.text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(disk.completed(), completedAtQuit) << "files were completed after the quit";
    EXPECT_EQ(laneThreads(), 0);
    EXPECT_EQ(QDir(applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Quillmere.app")});
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("download")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

const QuitCase quitCases[] = {
    {"inAStagingFolder", true},
    {"inTheDownloadFolder", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, QuitMidUpdate, ::testing::ValuesIn(quitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::delta::testing
