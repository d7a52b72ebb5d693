// Whether a copy of a signed bundle fits where it is to be written.
#pragma once

#include <QtGlobal>
#include <vector>

#include "codesign/manifest_entry.h"

namespace qm::codesign {

// Throws SignatureError ("No space left on device: the copy needs …") unless what the copy may
// write fits into the space an unprivileged user may still use in the folder destinationFd,
// counted from the signed sizes alone (never from the source, which the caller may shape): every
// file and folder rounded up to whole blocks, the signature file, and a margin for what the file
// system keeps besides. Even root's copy thus never eats into the blocks kept for root.
void requireRoomForCopy(int destinationFd, const std::vector<ManifestEntry>& entries,
                        qsizetype signatureSize);

}  // namespace qm::codesign
