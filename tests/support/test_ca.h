// A throwaway certificate authority and a server certificate for 127.0.0.1 signed by it, made
// with the openssl program in a temporary folder. Each instance is a new CA.
#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

namespace qm::test {

class TestCa {
public:
    TestCa();  // throws std::runtime_error when openssl fails

    QByteArray caPem() const { return _caPem; }
    QSslCertificate caCertificate() const;
    QSslCertificate serverCertificate() const { return _serverCertificate; }
    QSslKey serverKey() const { return _serverKey; }

    // Adds this CA to the process's default TLS configuration.
    void trustByDefault() const;

private:
    QTemporaryDir _dir;
    QByteArray _caPem;
    QSslCertificate _serverCertificate;
    QSslKey _serverKey;
};

}  // namespace qm::test
