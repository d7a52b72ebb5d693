// Entry of the program "Quillmere Installer".
#include "run_installer.h"

int main(int argc, char** argv) {
    return qm::runner::runInstaller(argc, argv);
}
