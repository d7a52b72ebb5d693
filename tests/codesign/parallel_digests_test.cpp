// Hashing on worker threads: every digest lands under the index of its own file, however the
// workers interleave, and a file that cannot be read fails the whole batch with its name.
#include <gmock/gmock.h>

#include <fcntl.h>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <map>
#include <string>

#include "codesign/signature_error.h"
#include "parallel_digests.h"

namespace qm::codesign::test {
namespace {

using ::testing::HasSubstr;

UniqueFd openForReading(const QString& path) {
    return UniqueFd(::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
}

std::string sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// Far more files than may wait in the queue, of sizes from empty to a few read buffers, so that
// large and small files finish out of order.
TEST(ParallelDigests, EveryDigestBelongsToItsOwnFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::map<std::size_t, std::string> expected;
    ParallelDigests digests;
    for (std::size_t index = 0; index < 120; ++index) {
        const std::size_t size = index % 10 == 0 ? (index / 10) * 700 * 1024 : index * 37;
        QByteArray contents(static_cast<qsizetype>(size), static_cast<char>('a' + index % 26));
        contents.append(QByteArray::number(static_cast<qulonglong>(index)));
        const QString path = folder.filePath(QString::number(index));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        expected[index] = sha256Hex(contents);
        digests.submit(openForReading(path), path.toStdString(), index);
    }
    std::map<std::size_t, std::string> got;
    for (auto& [index, hex] : digests.finish()) {
        EXPECT_TRUE(got.emplace(index, hex).second) << "index " << index << " twice";
    }
    EXPECT_EQ(got, expected);
}

TEST(ParallelDigests, AFileThatCannotBeReadFailsTheBatchWithItsName) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ParallelDigests digests;
    // Reading a folder fails with EISDIR, as a broken file would.
    digests.submit(openForReading(folder.path()), "Contents/Broken", 0);
    std::string failure;
    try {
        for (std::size_t index = 1; index < 200; ++index) {
            const QString path = folder.filePath(QString::number(index));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            digests.submit(openForReading(path), path.toStdString(), index);
        }
        digests.finish();
    } catch (const SignatureError& error) {
        failure = error.what();
    }
    EXPECT_THAT(failure, HasSubstr("Contents/Broken"));
}

}  // namespace
}  // namespace qm::codesign::test
