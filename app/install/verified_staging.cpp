/*
 * Verifies a bundle on construction and installs it later, carrying the result between the two in
 * its members. A value in _staging means a verified copy is ready to swap in, _writeFailure means
 * the bundle passed but could not be staged, and with neither install() copies from the bundle
 * itself.
 */
#include "install/verified_staging.h"

#include <QFile>

#include "base/errors.h"
#include "codesign/codesign.h"
#include "codesign/verified_copy.h"
#include "install/direct_install.h"
#include "install_transaction/transaction_error.h"

namespace qm {

// Members initialise in declaration order, so the signer is settled before the staging folder is
// made: if that throws, no folder was created.
VerifiedStaging::VerifiedStaging(const QString& applicationsDir, const QString& bundle,
                                 const QString& installerDir,
                                 const std::optional<codesign::PublicKey>& anchor)
    : _applicationsDir(applicationsDir),
      _bundle(bundle),
      _key(codesign::trustedSignerFor(bundle, installerDir, anchor)),
      _staging(
          transaction::stagingFolderIfAllowed(QFile::encodeName(applicationsDir).toStdString())) {
    if (!_staging) {
        codesign::verifyBundle(bundle, _key);
        return;
    }
    try {
        transaction::stageVerifiedBundle(*_staging, bundle, _key);
    } catch (const codesign::SignatureError&) {
        _staging.reset();
        throw;
    } catch (const codesign::CopyWriteError& failure) {
        _staging.reset();
        _writeFailure = QStringLiteral("Could not copy \"%1\" into %2: %3")
                            .arg(bundle, applicationsDir, failure.text());
        // A refusal thrown here leaves the constructor, so install() reports the write failure
        // only for a bundle that passed.
        codesign::verifyBundle(bundle, _key);
    }
}

// The assembly's staging must hold a folder, as it is moved out unchecked; writtenDigests is
// untouched by that move and still readable in the body.
VerifiedStaging::VerifiedStaging(const QString& applicationsDir, const QString& bundle,
                                 const QString& installerDir,
                                 const std::optional<codesign::PublicKey>& anchor,
                                 transaction::StagedAssembly assembly)
    : _applicationsDir(applicationsDir),
      _bundle(bundle),
      _key(codesign::trustedSignerFor(bundle, installerDir, anchor)),
      _staging(std::move(*assembly.staging)),
      _assembled(true) {
    try {
        codesign::verifyAssembledBundle(_staging->fd(), transaction::bundleName, bundle, _key,
                                        assembly.writtenDigests);
    } catch (const codesign::SignatureError&) {
        _staging.reset();
        throw;
    }
}

VerifiedStaging::~VerifiedStaging() {
    if (_staging) {
        try {
            _staging->removeDetached();
        } catch (const transaction::TransactionError&) {
            // Removed here instead, as the optional goes.
        }
    }
}

transaction::Installed VerifiedStaging::install() {
    // Tested before _staging, which is empty in this case too; otherwise the bundle would go on to
    // installDirect.
    if (_writeFailure) {
        throw InstallerError(*_writeFailure);
    }
    if (!_staging) {
        return installDirect(_applicationsDir, _bundle, _key);
    }
    transaction::StagingFolder staging = std::move(*_staging);
    // A moved-from optional still holds a value, so without this the destructor would try to
    // remove the folder again.
    _staging.reset();
    // Read before the call, because the order in which the arguments are evaluated, one of them a
    // move, is not fixed.
    const int applicationsFd = staging.applicationsFd();
    try {
        return transaction::publishStaged(applicationsFd, std::move(staging));
    } catch (const transaction::TransactionError& error) {
        throw InstallerError(QString::fromUtf8(error.what()));
    }
}

}  // namespace qm
