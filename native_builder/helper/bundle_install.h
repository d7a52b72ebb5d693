// The installation helper's whole power: installing a bundle signed by the trusted key at the one
// fixed destination, and removing what installations left behind in the applications folder.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <functional>

#include "codesign/public_key.h"
#include "install_transaction/install_transaction.h"

namespace qm::native {

// The one key installed bundles must be signed by, or why there is none.
using TrustedKey = std::variant<codesign::PublicKey, std::string>;

class BundleInstaller {
public:
    // userId: the user the installation is made for, whose file-system identity reads the source;
    // nothing when the caller is root itself. requesterGone tells whether whoever asked for the
    // installation has gone meanwhile (the installer died): an installation nobody waits for is
    // given up before its copy and before anything is flushed or swapped, so that the helper ends
    // soon after the installer.
    BundleInstaller(
        TrustedKey trustedKey, std::optional<uid_t> userId,
        std::function<bool()> requesterGone = [] { return false; });

    // Stages a verified, root-owned copy of source in the applications folder (reading the source
    // as the user), and swaps it with the installed bundle in one durable step. The replaced
    // bundle waits in its staging folder for removeLeftovers(). Refuses any destination but the
    // applications folder + "/Quillmere.app". Any failure before the swap leaves the installed
    // bundle as it was. Throws NativeFailure with the reason.
    void install(const std::string& source, const std::string& destination);

    // Removes the bundle the last installation replaced and every other staging folder of root's
    // in the applications folder; never the installed bundle.
    void removeLeftovers();

private:
    TrustedKey _trustedKey;
    std::optional<uid_t> _userId;
    std::function<bool()> _requesterGone;
    std::optional<transaction::StagingFolder> _replaced;
};

}  // namespace qm::native
