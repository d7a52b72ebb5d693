// A library whose constructor never returns: qm-crash-child loads it with dlopen on one thread,
// so that the dynamic loader's lock stays held while another thread crashes. It tells that it
// runs by a byte on the descriptor named by QM_CONSTRUCTOR_RUNNING_FD.
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void holdTheLoader() {
    if (const char* fd = std::getenv("QM_CONSTRUCTOR_RUNNING_FD")) {
        const char byte = 1;
        (void)!::write(std::atoi(fd), &byte, 1);
    }
    for (;;) {
        ::pause();
    }
}

}  // namespace
