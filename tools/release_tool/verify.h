// The publisher's pre-flight: checks a published release folder as the installer would.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace qm::release {

// Checks <folder>/dev=false against the public key (PEM): no duplicate keys, a valid envelope
// signed by that key, not expired (with the installer's clock skew), each plain URL equal to its
// signed one, each image under <folder>/images/ with the signed size and SHA-256, and each index
// an image entry names: beside its image, with the signed size and SHA-256, accepted by
// parseImageIndex, and true to the image (checkImageIndex). An entry whose index is malformed
// fails too. Returns one line per checked image and index; throws qm::Error saying what failed.
QStringList verifyPublished(const QString& folder, const QString& publicKeyPath,
                            const QDateTime& now = QDateTime::currentDateTimeUtc());

}  // namespace qm::release
