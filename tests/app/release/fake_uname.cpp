/*
 * Changes PATH for the lifetime of an object so that code which starts `uname` meets a scripted
 * one or none at all. FakeUname writes a shell script and its output into a temporary folder, and
 * the script adds a line to a runs file that runs() counts later. Both classes save PATH when
 * built and put it back when destroyed, so nested objects must end in reverse order.
 */
#include "fake_uname.h"

#include <QFile>

namespace qm::test {
namespace {

void writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
    file.setPermissions(permissions);
}

}  // namespace

FakeUname::FakeUname(const QByteArray& output) : _savedPath(qgetenv("PATH")) {
    const QString dir = _dir.path();
    writeFile(dir + QStringLiteral("/output"), output, QFile::ReadOwner | QFile::WriteOwner);
    // Arguments other than a lone -m exit with 64 before the run is recorded.
    const QByteArray script =
        "#!/bin/sh\n"
        "[ \"$*\" = \"-m\" ] || exit 64\n"
        "echo run >> '" +
        dir.toUtf8() + "/runs'\nexec cat '" + dir.toUtf8() + "/output'\n";
    writeFile(dir + QStringLiteral("/uname"), script,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The old PATH stays behind the new folder because the script itself needs `cat`.
    qputenv("PATH", dir.toUtf8() + ':' + _savedPath);
}

FakeUname::~FakeUname() {
    qputenv("PATH", _savedPath);
}

int FakeUname::runs() const {
    QFile file(_dir.path() + QStringLiteral("/runs"));
    return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count('\n')) : 0;
}

EmptyPath::EmptyPath() : _savedPath(qgetenv("PATH")) {
    qputenv("PATH", _dir.path().toUtf8());
}

EmptyPath::~EmptyPath() {
    qputenv("PATH", _savedPath);
}

}  // namespace qm::test
