// Calls one operation of the native library's test variant and prints the reply, so that a
// test can watch the library from a child process running as an unprivileged user.
//   native_builder_probe check-auth <folder> | get-auth | clean-old | elevated-cp <src> <dst>
//                        | install <src> <dst>
// install is the elevated route of an installation: one authorization serves the cleaning and
// the copy.
// Output: the status on the first line, then the payload (a text, true/false, or
// "authorization").
#include <cstdio>
#include <string>

#include "support/native_reply.h"

using namespace qm::native::testing;

namespace {

void print(const NativeReply& reply) {
    std::string payload = reply.text;
    if (reply.payloadType == NB_RESULT_BOOL) {
        payload = reply.flag ? "true" : "false";
    } else if (reply.payloadType == NB_RESULT_ARRAY) {
        payload = "authorization";
    }
    std::printf("%d\n%s", reply.status, payload.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "check-auth" && argc == 3) {
        print(checkAuth(argv[2]));
    } else if (command == "get-auth" && argc == 2) {
        print(getAuth());
    } else if ((command == "clean-old" && argc == 2) ||
               ((command == "elevated-cp" || command == "install") && argc == 4)) {
        const NativeReply authorization = getAuth();
        if (authorization.status != 0) {
            print(authorization);
        } else if (command == "clean-old") {
            print(cleanOldInstallation(authorization.authorization()));
        } else if (command == "elevated-cp") {
            print(elevatedCopy(authorization.authorization(), argv[2], argv[3]));
        } else {
            const void* handle = authorization.authorization();
            bridgegen_quillmere_installer_native_arc_increment_strong_count_NativeOpaque_stdsyncRwLockAuthorization(
                handle);
            const NativeReply cleaned = cleanOldInstallation(handle);
            print(cleaned.status != 0 ? cleaned : elevatedCopy(handle, argv[2], argv[3]));
        }
    } else {
        std::fprintf(stderr,
                     "usage: native_builder_probe check-auth <folder> | get-auth | "
                     "clean-old | elevated-cp <src> <dst> | install <src> <dst>\n");
        return 2;
    }
    return 0;
}
