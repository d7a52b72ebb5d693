// Checking a release image's index against the image's bytes and the bundle's signature, as the
// publisher does before writing a release and again when verifying a published one.
//
// Contract
// - checkImageIndex() throws qm::Error, saying what is wrong, unless all of these hold:
//   the image has the index's imageSize; the index's signature range holds exactly the bytes of
//   <bundle>/Contents/_CodeSignature/signature.json as libarchive extracts it from the image, and
//   they hash to the listed digest; the signer signed that signature; every listed file range
//   read from the image hashes to its listed digest; and the index lists exactly the regular
//   files the signature lists, each with its signed permission bits and digest.
#pragma once

#include <QString>

#include "codesign/public_key.h"
#include "release_format/image_index.h"

namespace qm::release {

void checkImageIndex(const delta::ImageIndex& index, const QString& imagePath,
                     const codesign::PublicKey& signer);

}  // namespace qm::release
