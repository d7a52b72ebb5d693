// Reading the source bundle with the file-system identity of the user an installation is for, so
// that root reads nothing that user could not read: not another user's files, nor /proc as root.
// The identity is switched around each read of the source (see codesign::CopyHooks) and only for
// the calling thread's file-system checks. One implementation file per system.
#pragma once

#include <sys/types.h>

#include "codesign/signed_copy.h"

namespace qm::native {

class ReadAsUser final : public codesign::CopyHooks {
public:
    // Throws NativeFailure when the user is unknown.
    explicit ReadAsUser(uid_t user);
    void beginSourceAccess() override;
    void endSourceAccess() override;

private:
    uid_t _user;
    gid_t _group;
};

}  // namespace qm::native
