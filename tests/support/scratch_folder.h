// A fresh, uniquely named folder for one test, removed with everything in it (symlinks are
// removed, never followed) when the object goes away.
#pragma once

#include <string>

namespace qm::test {

class ScratchFolder {
public:
    // Makes /tmp/qm-test-XXXXXX, open to every user for reading (0755), so that a test's
    // unprivileged child can reach what the test puts there.
    ScratchFolder();
    // Makes <parent>/<stem>-XXXXXX with mode 0700.
    ScratchFolder(const std::string& parent, const std::string& stem);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return _path; }
    std::string operator/(const std::string& relative) const { return _path + "/" + relative; }

private:
    std::string _path;
};

}  // namespace qm::test
