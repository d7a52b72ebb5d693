// The verification of the bundle to install, made where it will be installed whenever it can be.
//
// Contract
// - The constructor verifies `bundle` as codesign::verifyAgainstInstaller does and throws its
//   SignatureError unchanged. Where the user can make a staging folder in the applications
//   folder (found out by making it), the verification is the copy into that folder: every file
//   read, hashed and written once. A refused bundle's staging folder is removed before the
//   refusal is thrown, so nothing of it stays in the applications folder.
// - A copy that could not be written (no space, a failed write) is not a refusal: the bundle is
//   then verified by a full pass, as where nothing could be staged, and the write failure
//   becomes the failure of install().
// - install() installs what was verified as applicationsDir/Quillmere.app: the staged copy is
//   flushed and swapped in; where nothing was staged, installDirect copies it. Throws
//   InstallerError naming the step and the reason.
// - discard() removes a staged copy at once, for a route that will not install it. What is still
//   staged when the object goes is handed to a removing process (see detached_removal.h).
#pragma once

#include <QString>
#include <optional>

#include "codesign/public_key.h"
#include "install_transaction/install_transaction.h"
#include "install_transaction/staged_assembly.h"

namespace qm {

class VerifiedStaging {
public:
    VerifiedStaging(const QString& applicationsDir, const QString& bundle,
                    const QString& installerDir, const std::optional<codesign::PublicKey>& anchor);
    // An update already assembled in a staging folder: verified from its signature and the
    // digests recorded as its files were written (codesign::verifyAssembledBundle), without
    // reading them again. `bundle` is where the staged bundle is, which the refusal names and
    // the elevated route copies from; discard() leaves it, since it is that route's source.
    VerifiedStaging(const QString& applicationsDir, const QString& bundle,
                    const QString& installerDir, const std::optional<codesign::PublicKey>& anchor,
                    transaction::StagedAssembly assembly);
    ~VerifiedStaging();
    VerifiedStaging(const VerifiedStaging&) = delete;
    VerifiedStaging& operator=(const VerifiedStaging&) = delete;

    bool staged() const { return _staging.has_value(); }
    transaction::Installed install();
    void discard() {
        if (!_assembled) {
            _staging.reset();
        }
    }

private:
    QString _applicationsDir;
    QString _bundle;
    codesign::PublicKey _key;
    std::optional<transaction::StagingFolder> _staging;
    bool _assembled = false;
    std::optional<QString> _writeFailure;
};

}  // namespace qm
