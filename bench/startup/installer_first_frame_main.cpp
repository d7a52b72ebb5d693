// The installer as shipped, ending right after the first frame of its screen: the program whose
// start-up time the bench measures. The runner watches for that frame by the same rule as the
// reference's FirstFrameExit (a paint of the screen, complete on the next turn of the loop), and
// prints the start-up's breakdown there first when QM_STARTUP_BREAKDOWN asks for it.
#include <unistd.h>

#include "run_installer.h"

int main(int argc, char** argv) {
    return qm::runner::runInstaller(argc, argv, [] { _exit(0); });
}
