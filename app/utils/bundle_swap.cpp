/*
 * Exchanges two paths with one renameat2 call, and falls back to a rename that refuses to replace
 * when the exchange finds a path missing.
 */
#include "utils/bundle_swap.h"

#include <fcntl.h>
#include <stdio.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "utils/errors.h"

namespace qm {

bool swapIntoPlace(const QString& staged, const QString& installed) {
    const QByteArray from = QFile::encodeName(staged);
    const QByteArray to = QFile::encodeName(installed);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        return true;
    }
    // ENOENT may also mean that staged is missing; the second rename then fails too and the throw
    // below is reached.
    if (errno == ENOENT &&
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return false;
    }
    throw InstallerError(QStringLiteral("Could not put %1 in place of %2: %3")
                             .arg(staged, installed, QString::fromLocal8Bit(std::strerror(errno))));
}

}  // namespace qm
