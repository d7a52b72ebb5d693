#include "support/sandbox_installer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "codesign/codesign.h"
#include "support/file_layout.h"

namespace qm::native::testing {

namespace fs = std::filesystem;

namespace {

const fs::path pkexec = QM_NB_TEST_PKEXEC;

void copyExecutable(const std::string& from, const std::string& to, mode_t mode) {
    std::error_code ignored;
    fs::remove(to, ignored);
    fs::copy_file(from, to);
    if (::chown(to.c_str(), 0, 0) != 0 || ::chmod(to.c_str(), mode) != 0) {
        throw std::runtime_error("could not set the owner and mode of " + to);
    }
}

}  // namespace

std::string freshApplicationsFolder() {
    // A helper whose last reference was just dropped is still ending, and ending removes the
    // staging leftovers of its applications folder: the next test starts once it is gone.
    for (int i = 0; i < 500 && runningHelpers() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string folder = QM_NB_TEST_APPLICATIONS_DIR;
    fs::remove_all(folder);
    // Each test starts on a machine where the helper has installed nothing yet.
    fs::remove_all(fs::path(QM_NB_TEST_BUILD_RECORD).parent_path());
    makeFolder(fs::path(folder).parent_path().string(), 0755);
    makeFolder(folder, 0755);
    return folder;
}

SigningKey makeSigningKey(const std::string& folder, const std::string& name) {
    SigningKey key{folder + "/" + name + ".pem", folder + "/" + name + ".pub.pem"};
    codesign::generateKeyPair(QString::fromStdString(key.privateKey),
                              QString::fromStdString(key.publicKey));
    return key;
}

void signBundle(const std::string& bundle, const SigningKey& key) {
    codesign::signBundle(QString::fromStdString(bundle), QString::fromStdString(key.privateKey));
}

SigningKey anchorKey() {
    return SigningKey{QM_NB_TEST_ANCHOR_KEY, QM_NB_TEST_ANCHOR_PUBLIC_KEY};
}

std::string helperBundle() {
    return fs::path(QM_NB_TEST_HELPER).parent_path().string();
}

void installHelper(const SigningKey& key, HelperBuild build) {
    const fs::path helper = QM_NB_TEST_HELPER;
    std::error_code ignored;
    fs::remove_all(helper.parent_path(), ignored);
    makeFolder(helper.parent_path().parent_path().string(), 0755);
    makeFolder(helper.parent_path().string(), 0755);
    copyExecutable(
        build == HelperBuild::Anchored ? QM_NB_TEST_ANCHORED_HELPER_BUILT : QM_NB_TEST_HELPER_BUILT,
        helper.string(), 0755);
    signBundle(helper.parent_path().string(), key);
}

void installFakePkexec(std::optional<int> status) {
    std::error_code ignored;
    fs::remove(pkexec, ignored);
    fs::remove(pkexec.parent_path() / "pkexec.log", ignored);
    if (!status) {
        return;
    }
    makeFolder(pkexec.parent_path().parent_path().string(), 0755);
    makeFolder(pkexec.parent_path().string(), 0755);
    writeFile(pkexec.parent_path() / "pkexec-status", std::to_string(*status), 0644);
    copyExecutable(QM_FAKE_PKEXEC_BUILT, pkexec.string(), 04755);
}

std::vector<std::string> pkexecRuns() {
    std::ifstream log(pkexec.parent_path() / "pkexec.log");
    std::vector<std::string> runs;
    for (std::string line; std::getline(log, line);) {
        runs.push_back(line);
    }
    return runs;
}

int runningHelpers() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        const fs::path executable = fs::read_symlink(entry.path() / "exe", error);
        count += !error && executable == QM_NB_TEST_HELPER ? 1 : 0;
    }
    return count;
}

namespace {

// The process ids of the processes named qm-remove.
std::vector<pid_t> removalProcesses() {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "qm-remove") {
            found.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        }
    }
    return found;
}

}  // namespace

int runningRemovals() {
    return static_cast<int>(removalProcesses().size());
}

void killRemovals() {
    for (const pid_t pid : removalProcesses()) {
        ::kill(pid, SIGKILL);
    }
}

}  // namespace qm::native::testing
