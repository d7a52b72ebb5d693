#include "install/direct_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "install_transaction/transaction_error.h"

namespace qm {

transaction::Installed installDirect(const QString& applicationsDir, const QString& source,
                                     const codesign::PublicKey& trustedKey) {
    const QByteArray folder = QFile::encodeName(applicationsDir);
    const int applicationsFd =
        ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (applicationsFd < 0) {
        throw InstallerError(QStringLiteral("Could not open %1: %2")
                                 .arg(applicationsDir, QString::fromLocal8Bit(strerror(errno))));
    }
    try {
        // The user owns the applications folder, so the copy's own digests are as good as
        // reading the staged copy again: whoever could change it afterwards could change the
        // installed bundle just as well.
        transaction::removeStagingLeftovers(applicationsFd, folder.toStdString());
        transaction::Installed installed = transaction::installSignedBundle(
            applicationsFd, folder.toStdString(), source, trustedKey);
        ::close(applicationsFd);
        return installed;
    } catch (const transaction::TransactionError& error) {
        ::close(applicationsFd);
        throw InstallerError(QString::fromUtf8(error.what()));
    }
}

}  // namespace qm
