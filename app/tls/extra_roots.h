// The roots a build trusts besides the system's: the PEM text that QM_EXTRA_CA_PEM compiles in
// (only the demo and the benches set it; empty otherwise). The HTTP client on Qt Network, the
// transfer lanes and the crash reporter all read it here.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <optional>

namespace qm {

// The build's text, empty when it trusts no extra root.
QByteArray builtInExtraRootsPem();

// The certificates of an extra roots' text: empty (no value) for a text of blanks, else what the
// text holds, which may be none when it is no PEM.
std::optional<QList<QSslCertificate>> extraRootsIn(const QByteArray& pem);

// The same for a stack that refuses a text that is no PEM: the certificates, none for a text of
// blanks; throws Error when the text holds no certificate.
QList<QSslCertificate> checkedExtraRootsIn(const QByteArray& pem);

}  // namespace qm
