/*
 * Builds a two-level certificate chain by running the openssl program in the object's temporary
 * folder, then loads the results into memory. The constructor works in a fixed order: the
 * self-signed CA first, then the server's key and request, then the signature that joins them,
 * each step reading files the earlier ones left. Any failure throws, so a constructed object has a
 * loaded server certificate and key.
 */
#include "support/test_ca.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <stdexcept>

namespace qm::test {
namespace {

void openssl(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    // A program that cannot be started also ends here, since waitForFinished then returns false.
    // The exit status and code are looked at only once the process has ended.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error("openssl " + arguments.join(u' ').toStdString() +
                                 " failed: " + process.readAllStandardError().toStdString());
    }
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    return file.readAll();
}

}  // namespace

TestCa::TestCa() {
    const QString folder = _dir.path();
    // Shared by both keys. With -nodes the private keys are written unencrypted, so neither
    // openssl nor QSslKey needs a passphrase.
    const QStringList ecKey = {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    openssl(folder,
            QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                            QStringLiteral("-out"), QStringLiteral("ca.pem"),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=Throwaway test CA"), QStringLiteral("-addext"),
                            QStringLiteral("basicConstraints=critical,CA:TRUE"),
                            QStringLiteral("-addext"),
                            QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    openssl(folder, QStringList{QStringLiteral("req")} + ecKey +
                        QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                    QStringLiteral("-out"), QStringLiteral("server.csr"),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    QFile extensions(folder + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write server.ext");
    }
    // The address goes in as an IP entry because TLS clients match a numeric host against
    // subjectAltName. It is passed at signing time, as x509 -req does not by default copy
    // extensions from the request.
    extensions.write(
        "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // Flushes the buffered text to disk before openssl, a separate process, reads it.
    extensions.close();
    openssl(folder,
            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
             QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
             QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
             QStringLiteral("server.ext"), QStringLiteral("-out"), QStringLiteral("server.pem")});
    _caPem = readAll(folder + QStringLiteral("/ca.pem"));
    _serverCertificate =
        QSslCertificate(readAll(folder + QStringLiteral("/server.pem")), QSsl::Pem);
    _serverKey = QSslKey(readAll(folder + QStringLiteral("/server.key")), QSsl::Ec, QSsl::Pem);
    // The Qt constructors report unparsable PEM only by a null object, so it is turned into an
    // exception here.
    if (_serverCertificate.isNull() || _serverKey.isNull()) {
        throw std::runtime_error("the test server certificate or key does not load");
    }
}

QSslCertificate TestCa::caCertificate() const {
    return QSslCertificate(_caPem, QSsl::Pem);
}

// defaultConfiguration returns a copy, so the extended one has to be set back. Sockets that
// already exist keep the configuration they have.
void TestCa::trustByDefault() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates({caCertificate()});
    QSslConfiguration::setDefaultConfiguration(configuration);
}

}  // namespace qm::test
