// Copying a signed bundle so that the copy is verified by construction.
//
// Contract
// - copySignedBundle reads the source bundle's signature, checks that trustedKey signed it, then
//   creates exactly the entries the signature lists, with the listed kinds, permission bits and
//   symlink targets, and file contents hashed as they are written: a file whose bytes do not
//   hash to the signed digest fails the copy. Nothing the signature does not list is copied, so
//   the copy holds only signed bytes whatever the source folder holds besides.
// - Written into a folder that only the caller can write, the finished copy is as good as one
//   verified by verifyBundle afterwards: the digests come from the very bytes that were written,
//   and nobody else could change them since.
// - Source entries are reached through descriptors, never following a symlink, and every file is
//   opened without blocking and checked to be the regular file that was looked at, so a FIFO, a
//   device or an entry swapped meanwhile fails the copy at once instead of hanging it. A file
//   larger than the free space left to unprivileged users is refused before it is copied.
// - Every function throws SignatureError naming the entry and the reason; what was created so far
//   is left for the caller to remove.
#pragma once

#include <sys/types.h>

#include <QString>
#include <string>

#include "codesign/public_key.h"
#include "codesign/signature_error.h"

namespace qm::codesign {

// What the copy does around its reads and writes. The default does nothing.
class CopyHooks {
public:
    virtual ~CopyHooks() = default;
    // Called around every lookup or open in the source tree, so that a privileged caller can
    // take the file-system identity of the user it copies for while it does so.
    virtual void beginSourceAccess() {}
    virtual void endSourceAccess() {}
    // Called once all of a file's bytes are written, with the new file still open; from any
    // thread, one call at a time.
    virtual void fileWritten(int /*fd*/) {}
};

// Copies the bundle folder `source`, signed by trustedKey, to the new folder destinationName of
// the folder destinationParentFd. Folders are created private (0700) and get their signed mode
// once everything is inside; the new bundle folder gets mode 0755, whatever the source folder's.
void copySignedBundle(const QString& source, int destinationParentFd,
                      const std::string& destinationName, const PublicKey& trustedKey,
                      CopyHooks& hooks);

}  // namespace qm::codesign
