// The publisher's pre-flight: checks a published release folder as the installer would.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace qm::release {

// Checks <folder>/dev=false against the public key (PEM): no duplicate keys, a valid envelope
// signed by that key, not expired (with the installer's clock skew), each plain URL equal to its
// signed one, and each image under <folder>/images/ with the signed size and SHA-256. Returns one
// line per checked image; throws qm::Error saying what failed.
QStringList verifyPublished(const QString& folder, const QString& publicKeyPath,
                            const QDateTime& now = QDateTime::currentDateTimeUtc());

}  // namespace qm::release
