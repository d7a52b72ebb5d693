#include "platform_paths.h"

#include "settings.h"

// The test variant defines both paths as folders of a sandbox in the build tree; the shipped
// library takes the applications folder from the build settings.
#ifndef QM_NB_APPLICATIONS_DIR
#define QM_NB_APPLICATIONS_DIR ::qm::settings::applicationsDir
#endif

// A test build of the helper compiles its own test key in as the anchor; every other build takes
// the build setting.
#ifndef QM_NB_TRUSTED_SIGNER_PEM
#define QM_NB_TRUSTED_SIGNER_PEM ::qm::settings::trustedSignerPem
#endif

#ifndef QM_NB_BUILD_RECORD
#define QM_NB_BUILD_RECORD ::qm::settings::buildRecord
#endif

#ifndef QM_NB_PKEXEC
#define QM_NB_PKEXEC "/usr/bin/pkexec"
#endif

#include "base/own_executable.h"

namespace qm::native {

namespace {

// The test variant accepts the archive formats its tests write, beside ISO 9660.
#ifdef QM_NB_TEST_ARCHIVE_FORMATS
constexpr bool testArchiveFormats = true;
#else
constexpr bool testArchiveFormats = false;
#endif

// Where the helper is, when the build names it; otherwise it sits beside the running executable.
#ifdef QM_NB_HELPER
constexpr const char* builtInHelper = QM_NB_HELPER;
#else
constexpr const char* builtInHelper = nullptr;
#endif

}  // namespace

const char* applicationsFolder() {
    return QM_NB_APPLICATIONS_DIR;
}

const char* buildRecordPath() {
    return QM_NB_BUILD_RECORD;
}

const char* pkexecPath() {
    return QM_NB_PKEXEC;
}

const char* trustedSignerPem() {
    return QM_NB_TRUSTED_SIGNER_PEM;
}

bool acceptsTestArchiveFormats() {
    return testArchiveFormats;
}

std::string helperPath() {
    if (builtInHelper != nullptr) {
        return builtInHelper;
    }
    return ownExecutableFolder() + "/qm-install-helper";
}

}  // namespace qm::native
