// The TLS configuration of the reporter's connections: the system's roots plus the one extra
// root that a build may compile in (the demo's local CA), so that an https DSN on such a server
// is trusted exactly as the installer's other connections are.
#pragma once

#include <QSslConfiguration>

namespace qm::crash {

QSslConfiguration reporterTlsConfiguration();

}  // namespace qm::crash
