/*
 * Extends Qt's default TLS configuration with the certificates parsed from settings::extraCaPem;
 * when that text is blank, the defaults are returned unchanged.
 */
#include "crash/tls_roots.h"

#include <QSslCertificate>

#include "settings.h"

namespace qm::crash {

QSslConfiguration reporterTlsConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QByteArray extraRoot(settings::extraCaPem);
    if (!extraRoot.trimmed().isEmpty()) {
        configuration.addCaCertificates(QSslCertificate::fromData(extraRoot, QSsl::Pem));
    }
    return configuration;
}

}  // namespace qm::crash
