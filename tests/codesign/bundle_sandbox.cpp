#include "bundle_sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "codesign/codesign.h"

namespace qm::codesign::test {

namespace {

[[noreturn]] void fail(const char* what, const QString& path) {
    throw std::runtime_error(std::string(what) + " " + path.toStdString() + ": " +
                             std::strerror(errno));
}

QByteArray name(const QString& path) {
    return QFile::encodeName(path);
}

}  // namespace

void makeDir(const QString& path, mode_t mode) {
    if (::mkdir(name(path).constData(), mode) != 0 || ::chmod(name(path).constData(), mode) != 0) {
        fail("mkdir", path);
    }
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        fail("write", path);
    }
    file.close();
    setMode(path, mode);
}

void appendToFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size()) {
        fail("append to", path);
    }
}

void setMode(const QString& path, mode_t mode) {
    if (::chmod(name(path).constData(), mode) != 0) {
        fail("chmod", path);
    }
}

void makeSymlink(const QString& target, const QString& path) {
    if (::symlink(name(target).constData(), name(path).constData()) != 0) {
        fail("symlink", path);
    }
}

void removePath(const QString& path) {
    const QFileInfo info(path);
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively()
                                                           : ::unlink(name(path).constData()) == 0;
    if (!removed) {
        fail("remove", path);
    }
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail("read", path);
    }
    return file.readAll();
}

void makeSampleBundle(const QString& bundle) {
    makeDir(bundle);
    makeDir(bundle + QStringLiteral("/Contents"));
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), "<plist><dict/></plist>\n");
    makeDir(bundle + QStringLiteral("/Contents/MacOS"));
    writeFile(bundle + QStringLiteral("/Contents/MacOS/Quillmere"), "#!/bin/sh\nexit 0\n", 0755);
    makeDir(bundle + QStringLiteral("/Contents/Resources"));
    writeFile(bundle + QStringLiteral("/Contents/Resources/palette.dat"), QByteArray(4096, 'p'));
    writeFile(bundle + QStringLiteral("/Contents/Resources/notes.txt"), "notes\n");
    makeSymlink(QStringLiteral("palette.dat"),
                bundle + QStringLiteral("/Contents/Resources/Current"));
    makeDir(bundle + QStringLiteral("/Contents/Resources/Empty"));
    const QString framework = bundle + QStringLiteral("/Contents/Frameworks/Lib.framework");
    makeDir(bundle + QStringLiteral("/Contents/Frameworks"));
    makeDir(framework);
    makeDir(framework + QStringLiteral("/Versions"));
    makeDir(framework + QStringLiteral("/Versions/A"));
    writeFile(framework + QStringLiteral("/Versions/A/Lib"), "library", 0755);
    makeSymlink(QStringLiteral("A"), framework + QStringLiteral("/Versions/Current"));
    makeSymlink(QStringLiteral("Versions/Current/Lib"), framework + QStringLiteral("/Lib"));
}

BundleSandbox::BundleSandbox() {
    if (!_dir.isValid()) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    generateKeyPair(trustedPrivateKey(), trustedPublicKey());
    generateKeyPair(otherPrivateKey(), otherPublicKey());
    makeDir(installerDir());
    writeFile(installerDir() + QStringLiteral("/Quillmere Installer"), "installer", 0755);
    writeFile(installerDir() + QStringLiteral("/qm-open"), "launcher", 0755);
    signBundle(installerDir(), trustedPrivateKey());
    makeSampleBundle(bundle());
    signBundle(bundle(), trustedPrivateKey());
}

QString BundleSandbox::expand(QString text) const {
    return text
        .replace(QStringLiteral("{trusted}"), PublicKey::load(trustedPublicKey()).fingerprint())
        .replace(QStringLiteral("{other}"), PublicKey::load(otherPublicKey()).fingerprint());
}

}  // namespace qm::codesign::test
