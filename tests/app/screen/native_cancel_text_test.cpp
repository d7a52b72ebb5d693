// The native library words a refused administrator prompt and the installer recognises a
// permission failure by that text: app/ may not include the library's own header, so each keeps
// its copy and this test holds the two together.
#include <gtest/gtest.h>

#include <QString>

#include "pkexec_command.h"
#include "screen/error_dialog_texts.h"
#include "screen/screen_texts.h"

namespace qm::screen {
namespace {

const QString nativeText = QString::fromUtf8(native::authorizationCanceledText);

TEST(NativeCancelText, TheInstallerMatchesTheNativeLibrarysWording) {
    EXPECT_EQ(texts::authorizationCanceled(), nativeText);
}

// As the binding passes it on, bare and inside a failed installation.
TEST(NativeCancelText, ARefusalAsTheNativeLibraryReportsItGetsThePermissionDialog) {
    EXPECT_EQ(classifyError(QStringLiteral("NativeError: ") + nativeText), ErrorKind::Permission);
    EXPECT_EQ(classifyError(QStringLiteral("Installation failed\nError: ") + nativeText),
              ErrorKind::Permission);
}

}  // namespace
}  // namespace qm::screen
