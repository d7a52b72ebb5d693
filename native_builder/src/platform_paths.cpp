#include "platform_paths.h"

// The test variant defines both paths as folders of a sandbox in the build tree; the shipped
// library takes the applications folder from the build settings.
#ifndef QM_NB_APPLICATIONS_DIR
#include "settings.h"
#define QM_NB_APPLICATIONS_DIR ::qm::settings::applicationsDir
#endif

#ifndef QM_NB_PKEXEC
#define QM_NB_PKEXEC "/usr/bin/pkexec"
#endif

namespace qm::native {

const char* applicationsFolder() {
    return QM_NB_APPLICATIONS_DIR;
}

const char* pkexecPath() {
    return QM_NB_PKEXEC;
}

}  // namespace qm::native
