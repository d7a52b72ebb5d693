// A temporary folder holding two signing keys, an installer folder signed with the trusted key
// and an application bundle signed with it too, plus the file-system changes tests apply.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace qm::codesign::test {

class BundleSandbox {
public:
    BundleSandbox();

    QString root() const { return _dir.path(); }
    QString bundle() const { return root() + QStringLiteral("/Quillmere.app"); }
    QString installerDir() const { return root() + QStringLiteral("/installer"); }
    QString trustedPrivateKey() const { return root() + QStringLiteral("/trusted.pem"); }
    QString trustedPublicKey() const { return root() + QStringLiteral("/trusted.pub"); }
    QString otherPrivateKey() const { return root() + QStringLiteral("/other.pem"); }
    QString otherPublicKey() const { return root() + QStringLiteral("/other.pub"); }

    // A path inside the application bundle.
    QString inBundle(const QString& relative) const { return bundle() + u'/' + relative; }
    QString signatureFile() const {
        return inBundle(QStringLiteral("Contents/_CodeSignature/signature.json"));
    }

    // `text` with "{trusted}" and "{other}" replaced by the two keys' fingerprints.
    QString expand(QString text) const;

private:
    QTemporaryDir _dir;
};

// The sample application bundle: an executable, resources, an empty folder and a framework
// whose symlinks chain inside the bundle, every mode set explicitly.
void makeSampleBundle(const QString& bundle);

// File-system helpers that throw std::runtime_error naming the path when they fail.
void makeDir(const QString& path, mode_t mode = 0755);
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644);
void appendToFile(const QString& path, const QByteArray& bytes);
void setMode(const QString& path, mode_t mode);
void makeSymlink(const QString& target, const QString& path);
void removePath(const QString& path);
QByteArray readFile(const QString& path);

}  // namespace qm::codesign::test
