#include "read_as_user.h"

#include <pwd.h>
#include <sys/fsuid.h>

#include <string>

#include "native_failure.h"

namespace qm::native {

ReadAsUser::ReadAsUser(uid_t user) : _user(user) {
    const passwd* entry = ::getpwuid(user);
    _group = entry != nullptr ? entry->pw_gid : static_cast<gid_t>(-1);
    if (entry == nullptr) {
        throw NativeFailure("the user " + std::to_string(user) + " is unknown");
    }
}

// setfsuid and setfsgid change the file-system identity of the calling thread only.
void ReadAsUser::beginSourceAccess() {
    ::setfsgid(_group);
    ::setfsuid(_user);
}

void ReadAsUser::endSourceAccess() {
    ::setfsuid(0);
    ::setfsgid(0);
}

}  // namespace qm::native
