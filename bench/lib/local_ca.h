// The benches' throwaway certificate authority (the folder scripts/lib/local_release.sh's
// make_local_tls writes: ca.pem, server.pem, server.key), trusted by our downloads the way the
// installer's build setting adds one.
#pragma once

#include <QString>

namespace qm::bench {

// Adds the PEM certificates of caFile to the default TLS configuration, which every request of
// the installer's HTTP client starts from, beside the system's roots. Throws std::runtime_error
// when the file holds none.
void trustLocalCa(const QString& caFile);

}  // namespace qm::bench
