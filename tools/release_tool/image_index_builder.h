// The index published beside a release image, built from the image's own bytes.
//
// Contract
// - imageIndexOf() finds the one bundle at the image's top level that holds
//   Contents/_CodeSignature/signature.json, lists every regular file below it (symlinks and
//   folders hold no bytes of their own) with the offset and size of its data in the image, its
//   Rock Ridge permission bits and the SHA-256 of those bytes, and the signature file the same
//   way. It writes the index with imageIndexJson, reads it back with parseImageIndex, and checks
//   what it read with checkImageIndex against the image and signer before returning the bytes.
// - It throws qm::Error saying why when the image holds no signed bundle or several, when a file
//   cannot be placed in the image, and when any check fails: a file that does not hash as its
//   signature lists, a file the signature does not list or one it lists that the image lacks.
#pragma once

#include <QByteArray>
#include <QString>

#include "codesign/public_key.h"

namespace qm::release {

QByteArray imageIndexOf(const QString& imagePath, const codesign::PublicKey& signer);

}  // namespace qm::release
