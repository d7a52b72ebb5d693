#include "install/verified_staging.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include "base/errors.h"
#include "codesign/codesign.h"
#include "install/direct_install.h"
#include "install_transaction/transaction_error.h"

namespace qm {

VerifiedStaging::VerifiedStaging(const QString& applicationsDir, const QString& bundle,
                                 const QString& installerDir,
                                 const std::optional<codesign::PublicKey>& anchor)
    : _applicationsDir(applicationsDir),
      _bundle(bundle),
      _key(codesign::trustedSignerFor(bundle, installerDir, anchor)) {
    makeStagingFolder();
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
        codesign::verifyBundle(bundle, _key);
    }
}

VerifiedStaging::~VerifiedStaging() {
    _staging.reset();
    if (_applicationsFd >= 0) {
        ::close(_applicationsFd);
    }
}

void VerifiedStaging::makeStagingFolder() {
    const QByteArray folder = QFile::encodeName(_applicationsDir);
    _applicationsFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (_applicationsFd < 0) {
        return;
    }
    // Whatever stops the folder from being made here (no right to write, a read-only or full
    // file system) also stops the in-process route, which then meets it again and reports it.
    try {
        transaction::removeStagingLeftovers(_applicationsFd, folder.toStdString());
        _staging.emplace(_applicationsFd, folder.toStdString());
    } catch (const transaction::TransactionError&) {
        _staging.reset();
    }
}

transaction::Installed VerifiedStaging::install() {
    if (_writeFailure) {
        throw InstallerError(*_writeFailure);
    }
    if (!_staging) {
        return installDirect(_applicationsDir, _bundle, _key);
    }
    transaction::StagingFolder staging = std::move(*_staging);
    _staging.reset();
    try {
        return transaction::publishStaged(_applicationsFd, std::move(staging));
    } catch (const transaction::TransactionError& error) {
        throw InstallerError(QString::fromUtf8(error.what()));
    }
}

}  // namespace qm
