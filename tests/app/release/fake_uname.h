// A fake `uname` first on PATH: prints a given output and counts its runs. Restores PATH when
// destroyed.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>

namespace qm::test {

class FakeUname {
public:
    explicit FakeUname(const QByteArray& output);
    ~FakeUname();
    int runs() const;

private:
    QTemporaryDir _dir;
    QByteArray _savedPath;
};

// PATH pointing only at an empty folder, so that no `uname` can be found.
class EmptyPath {
public:
    EmptyPath();
    ~EmptyPath();

private:
    QTemporaryDir _dir;
    QByteArray _savedPath;
};

}  // namespace qm::test
