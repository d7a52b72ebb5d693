// The certificate store that every libcurl connection of the process verifies servers with:
// OpenSSL's default verify paths (the files SSL_CERT_FILE and SSL_CERT_DIR name, else OpenSSL's
// own) and the extra roots, parsed once. Loading the system's bundle again for each new connection
// costs tens of milliseconds of CPU, which many small range requests paid each time.
#pragma once

#include <QByteArray>

#include <openssl/types.h>

namespace qm {

// The store for these extra roots (PEM): the shared one, or a fresh one that replaces it when the
// roots differ from the last call's (a test adding one). The caller owns the reference returned and
// drops it with X509_STORE_free; a store replaced meanwhile lives on until its last reference is
// dropped. nullptr when OpenSSL could not make a store. Any thread.
X509_STORE* sharedTrustStore(const QByteArray& extraRootsPem);

}  // namespace qm
