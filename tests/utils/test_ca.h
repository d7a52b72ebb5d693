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

    QByteArray caPem() const { return caPem_; }
    QSslCertificate caCertificate() const;
    QSslCertificate serverCertificate() const { return serverCertificate_; }
    QSslKey serverKey() const { return serverKey_; }

    // Adds this CA to the process's default TLS configuration.
    void trustByDefault() const;

private:
    QTemporaryDir dir_;
    QByteArray caPem_;
    QSslCertificate serverCertificate_;
    QSslKey serverKey_;
};

}  // namespace qm::test
