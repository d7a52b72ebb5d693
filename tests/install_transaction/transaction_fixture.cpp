/*
 * Lays out on disk, before each test, an applications folder holding an installed bundle marked
 * "old" and, outside that folder, a source bundle marked "new". SetUp makes the key first, because
 * writeBundle signs both bundles with it. The applications folder stays open as a descriptor from
 * SetUp to TearDown.
 */
#include "transaction_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <QString>

#include "install_transaction/install_transaction.h"

namespace qm::transaction::testing {

using namespace native::testing;

void TransactionTest::SetUp() {
    _key = makeSigningKey(_scratch.path(), "team");
    makeFolder(applications(), 0755);
    writeBundle(installed(), "old");
    writeBundle(source(), "new");
    _applicationsFd = ::open(applications().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(_applicationsFd, 0);
}

void TransactionTest::TearDown() {
    ::close(_applicationsFd);
}

void TransactionTest::writeBundle(const std::string& bundle, const std::string& marker) const {
    writeFile(bundle + "/Contents/Info.plist", "<plist/>\n", 0644);
    writeFile(bundle + "/Contents/MacOS/quillmere", "#!/bin/sh\nexit 0\n", 0755);
    writeFile(bundle + "/Contents/Resources/marker", marker, 0644);
    writeFile(bundle + "/Contents/Resources/empty", "", 0600);
    // The modes differ between files (0444, 0600, 0644, 0755), so a copy that loses permission
    // bits no longer matches its source.
    writeFile(bundle + "/Contents/Resources/Deep/er/file", marker + " deep", 0444);
    makeSymlink("MacOS", bundle + "/Contents/Current");
    // Signing comes last, once the tree is complete.
    signBundle(bundle, _key);
}

codesign::PublicKey TransactionTest::trustedKey() const {
    return codesign::PublicKey::load(QString::fromStdString(_key.publicKey));
}

std::vector<std::string> TransactionTest::stagingFolders() const {
    std::vector<std::string> found;
    for (const std::string& name : entriesOf(applications())) {
        if (name.starts_with(stagingPrefix)) {
            found.push_back(name);
        }
    }
    return found;
}

}  // namespace qm::transaction::testing
