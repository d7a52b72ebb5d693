#include "crash/tls_roots.h"

#include <QSslCertificate>
#include <optional>

#include "tls/extra_roots.h"

namespace qm::crash {

QSslConfiguration reporterTlsConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // A text that is no certificate adds none: the reporter never fails for it.
    if (const std::optional<QList<QSslCertificate>> roots = extraRootsIn(builtInExtraRootsPem())) {
        configuration.addCaCertificates(*roots);
    }
    return configuration;
}

}  // namespace qm::crash
