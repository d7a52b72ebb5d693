#include "install/direct_install.h"

#include <fcntl.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/unique_fd.h"
#include "install_transaction/transaction_error.h"

namespace qm {

transaction::Installed installDirect(const QString& applicationsDir, const QString& source,
                                     const codesign::PublicKey& trustedKey) {
    const QByteArray folder = QFile::encodeName(applicationsDir);
    const UniqueFd applications(
        ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!applications.valid()) {
        throw InstallerError(QStringLiteral("Could not open %1: %2")
                                 .arg(applicationsDir, QString::fromLocal8Bit(strerror(errno))));
    }
    try {
        // The user owns the applications folder, so the copy's own digests are as good as
        // reading the staged copy again: whoever could change it afterwards could change the
        // installed bundle just as well.
        transaction::removeStagingLeftovers(applications.get(), folder.toStdString());
        return transaction::installSignedBundle(applications.get(), folder.toStdString(), source,
                                                trustedKey);
    } catch (const transaction::TransactionError& error) {
        throw InstallerError(QString::fromUtf8(error.what()));
    }
}

}  // namespace qm
