// A temporary folder holding two signing keys, an installer folder signed with the trusted key
// and an application bundle signed with it too, plus the file-system changes tests apply.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "file_helpers.h"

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

}  // namespace qm::codesign::test
