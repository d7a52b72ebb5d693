/*
 * Parses the PEM text compiled into the build, once leniently, where the caller judges the result,
 * and once strictly on top of that.
 */
#include "tls/extra_roots.h"

#include "base/errors.h"
#include "settings.h"

namespace qm {

QByteArray builtInExtraRootsPem() {
    return QByteArray(settings::extraCaPem);
}

std::optional<QList<QSslCertificate>> extraRootsIn(const QByteArray& pem) {
    if (pem.trimmed().isEmpty()) {
        return std::nullopt;
    }
    // Text without a certificate gives an empty list here, not nullopt, which lets
    // checkedExtraRootsIn tell it from blanks.
    return QSslCertificate::fromData(pem, QSsl::Pem);
}

QList<QSslCertificate> checkedExtraRootsIn(const QByteArray& pem) {
    const std::optional<QList<QSslCertificate>> roots = extraRootsIn(pem);
    if (!roots) {
        return {};
    }
    if (roots->isEmpty()) {
        throw Error(QStringLiteral(
            "The extra trusted root built into the installer is not a PEM certificate"));
    }
    return *roots;
}

}  // namespace qm
