// An applications folder with an old signed bundle installed, and a new signed bundle to install
// from, in a scratch folder of their own.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "codesign/public_key.h"
#include "support/file_layout.h"
#include "support/sandbox_installer.h"
#include "support/scratch_folder.h"

namespace qm::transaction::testing {

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A bundle with a marker file, an executable, a nested folder, a symlink and an empty file,
    // signed with _key.
    void writeBundle(const std::string& bundle, const std::string& marker) const;

    std::string applications() const { return _scratch / "Applications"; }
    std::string installed() const { return applications() + "/Quillmere.app"; }
    std::string source() const { return _scratch / "mount/Quillmere.app"; }
    codesign::PublicKey trustedKey() const;
    // The staging folders in the applications folder.
    std::vector<std::string> stagingFolders() const;

    test::ScratchFolder _scratch;
    native::testing::SigningKey _key;
    int _applicationsFd = -1;
};

}  // namespace qm::transaction::testing
