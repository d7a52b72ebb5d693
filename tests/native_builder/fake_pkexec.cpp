// A stand-in for polkit's pkexec in the test variant's sandbox. Installed setuid root, it does
// what a granted pkexec does for an ordinary user: it runs the program as root. It appends each
// run's arguments to pkexec.log beside it and ends with the status found in pkexec-status
// instead when that is not 0 (126: prompt dismissed, 127: not authorized). It runs nothing but
// the sandbox's installation helper, and tells it who asked in PKEXEC_UID, as pkexec does.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

const std::string folder = QM_FAKE_PKEXEC_DIR;

int chosenStatus() {
    std::ifstream file(folder + "/pkexec-status");
    int status = 0;
    return file >> status ? status : 0;
}

}  // namespace

int main(int argc, char** argv) {
    {
        std::ofstream log(folder + "/pkexec.log", std::ios::app);
        for (int i = 1; i < argc; ++i) {
            log << (i > 1 ? " " : "") << argv[i];
        }
        log << "\n";
    }
    if (const int status = chosenStatus(); status != 0) {
        return status;
    }
    if (argc != 2 || std::strcmp(argv[1], QM_NB_TEST_HELPER) != 0) {
        return 127;
    }
    std::string caller = "PKEXEC_UID=" + std::to_string(::getuid());
    if (::setgid(0) != 0 || ::setuid(0) != 0) {
        return 127;
    }
    char* const environment[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                                 caller.data(), nullptr};
    ::execve(argv[1], argv + 1, environment);
    return 127;
}
