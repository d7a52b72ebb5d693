/*
 * Creates a key pair as two new PEM files, the private one readable by its owner only. The private
 * file is written first and removed again if the public one fails, so a reported failure to write
 * either file leaves no lone private key.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "codesign/codesign.h"
#include "ed25519.h"

namespace qm::codesign {

namespace {

// Creates path with exactly `mode` (whatever the umask) and writes bytes; never replaces a file.
void writeNewFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    const QByteArray name = QFile::encodeName(path);
    const UniqueFd fd(
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
        throw SignatureError(QStringLiteral("cannot create the key file %1: %2")
                                 .arg(path, QString::fromUtf8(strerror(errno))));
    }
    // The umask can only take bits away at creation: under 077 a requested 0644 becomes 0600, and
    // this restores it.
    bool written = ::fchmod(fd.get(), mode) == 0;
    qsizetype done = 0;
    while (written && done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + done,
                                  static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write may be partial: if 100 of 119 bytes go out, the next round starts at offset 100.
        // A result of zero counts as failure, so the loop cannot spin.
        written = n > 0;
        done += written ? n : 0;
    }
    if (!written || ::fsync(fd.get()) != 0) {
        // Saved first because unlink may overwrite errno.
        const int error = errno;
        ::unlink(name.constData());
        throw SignatureError(QStringLiteral("cannot write the key file %1: %2")
                                 .arg(path, QString::fromUtf8(strerror(error))));
    }
}

}  // namespace

void generateKeyPair(const QString& privateKeyPath, const QString& publicKeyPath) {
    const PrivateKey key = PrivateKey::generate();
    writeNewFile(privateKeyPath, key.privatePem(), 0600);
    try {
        writeNewFile(publicKeyPath, key.publicPem(), 0644);
    } catch (const SignatureError&) {
        // Half a key pair is of no use; take the private half away again.
        ::unlink(QFile::encodeName(privateKeyPath).constData());
        throw;
    }
}

}  // namespace qm::codesign
