#include "support/sandbox_installer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "codesign/codesign.h"
#include "support/file_layout.h"
#include "support/removal_processes.h"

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

int runningProcessesOf(const std::string& path) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        const fs::path executable = fs::read_symlink(entry.path() / "exe", error);
        count += !error && executable == path ? 1 : 0;
    }
    return count;
}

int runningHelpers() {
    return runningProcessesOf(QM_NB_TEST_HELPER);
}

int runningPkexecs() {
    return runningProcessesOf(pkexec);
}

namespace {

std::string contentOf(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of `ss -xpn` (unix sockets with their processes) naming one of the inodes.
std::string socketPeers(const std::vector<std::string>& inodes) {
    std::string found;
    FILE* listing = ::popen("ss -xpn 2>/dev/null", "r");
    if (listing == nullptr) {
        return found;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, listing) != nullptr) {
        for (const std::string& inode : inodes) {
            if (std::string(line).find(" " + inode + " ") != std::string::npos) {
                found += std::string("    ") + line;
                break;
            }
        }
    }
    ::pclose(listing);
    return found;
}

}  // namespace

std::string describeRunningHelpers() {
    std::string text;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double uptime = std::stod(contentOf("/proc/uptime"));
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) != QM_NB_TEST_HELPER || error) {
            continue;
        }
        // Field 22 of stat is the start in clock ticks since boot; the name before may hold
        // blanks, so the fields are counted after its closing parenthesis.
        const std::string stat = contentOf(entry.path() / "stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
        const double age = values.size() > 19 ? uptime - std::stod(values[19]) / ticks : -1;
        text += "helper " + entry.path().filename().string() + ": state " +
                (values.empty() ? "?" : values[0]) + ", parent " +
                (values.size() > 1 ? values[1] : "?") + ", started " + std::to_string(age) +
                " s ago, waits in " + contentOf(entry.path() / "wchan") + "\n";
        text += "  kernel stack:\n" + contentOf(entry.path() / "stack");
        std::vector<std::string> sockets;
        for (const auto& fd : fs::directory_iterator(entry.path() / "fd", error)) {
            const std::string target = fs::read_symlink(fd.path(), error).string();
            text += "  fd " + fd.path().filename().string() + " -> " + target + "\n";
            if (target.starts_with("socket:[")) {
                sockets.push_back(target.substr(8, target.size() - 9));
            }
        }
        for (const auto& task : fs::directory_iterator(entry.path() / "task", error)) {
            text += "  thread " + task.path().filename().string() + " waits in " +
                    contentOf(task.path() / "wchan") + "\n";
        }
        text += "  its sockets and their peers:\n" + socketPeers(sockets);
    }
    return text;
}

int runningRemovals() {
    return static_cast<int>(test::removalProcesses().size());
}

void killRemovals() {
    for (const pid_t pid : test::removalProcesses()) {
        ::kill(pid, SIGKILL);
    }
}

}  // namespace qm::native::testing
