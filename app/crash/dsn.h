// A Sentry DSN: where events go and the public key that authorises them.
//
//   <scheme>://<public key>[:<secret>]@<host>[:<port>][/<path prefix>]/<project id>
//
// The scheme is http or https, the public key and host are not empty and the project id is a
// number. Anything else does not parse, which leaves the reporter disabled.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace qm::crash {

struct Dsn {
    QString scheme;
    QString publicKey;
    QString host;
    int port = -1;       // -1: the scheme's default port
    QString pathPrefix;  // empty or "/a/b", never ending with "/"
    QString projectId;

    // <scheme>://<host>[:port][/prefix]/api/<project>/envelope/
    QUrl envelopeUrl() const;
    // The DSN without any secret key, as it is named in an envelope header.
    QString publicForm() const;
};

// The DSN that text names, or nothing when text is empty or malformed.
std::optional<Dsn> parseDsn(const QString& text);

}  // namespace qm::crash
