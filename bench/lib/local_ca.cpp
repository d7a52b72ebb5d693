/*
 * Loads root certificates from a PEM file and installs them process-wide through Qt's default TLS
 * configuration, so it has to run before the connections that should accept them are made.
 */
#include "local_ca.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <stdexcept>

namespace qm::bench {

void trustLocalCa(const QString& caFile) {
    QFile file(caFile);
    const QList<QSslCertificate> roots = file.open(QIODevice::ReadOnly)
                                             ? QSslCertificate::fromData(file.readAll(), QSsl::Pem)
                                             : QList<QSslCertificate>{};
    // A file that cannot be opened ends here too, as an empty list.
    if (roots.isEmpty()) {
        throw std::runtime_error(caFile.toStdString() + " holds no PEM certificate");
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(roots);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

}  // namespace qm::bench
