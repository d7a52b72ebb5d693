// The whole install sequence with the real native library stand-in: a signed bundle packed into
// an ISO image, attached, verified, copied, launched by the bundle launcher, detached, cleaned up.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "binding_fixture.h"
#include "codesign/codesign.h"
#include "crash/crash_reporter.h"
#include "image_writer.h"
#include "install/mount_and_install.h"
#include "native/bridge/native_lib.h"

namespace qm {
namespace {

void writeFile(const QString& path, const QByteArray& content, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    if (executable) {
        // Adds the execute bits to the mode the file already has.
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup |
                            QFile::ExeOther);
    }
}

TEST(InstallWithNativeLibrary, InstallsLaunchesAndLeavesNothingBehind) {
    QTemporaryDir root;
    const auto at = [&root](const char* relative) {
        return root.filePath(QString::fromUtf8(relative));
    };
    const QByteArray savedTmpDir = qgetenv("TMPDIR");
    // From here on temporary paths resolve inside root; the folder itself is made further down,
    // before the sequence runs.
    qputenv("TMPDIR", QFile::encodeName(at("tmp")));
    // Set before the instance is reset, so that the next NativeLib::instance() is made with this
    // directory in place.
    qputenv("QM_NATIVE_LIB_DIR", QM_TEST_DEV_NATIVE_DIR);
    native::NativeLib::resetInstanceForTesting();
    crash::resetForTesting();
    // The test reads the breadcrumbs back within the process, so nothing has to listen at this
    // address.
    crash::start(
        [](crash::Options& options) { options.dsn = QStringLiteral("http://key@127.0.0.1:9/1"); },
        {});

    // A release: one key signs the installer and the application; the image holds the bundle.
    QDir().mkpath(at("keys"));
    codesign::generateKeyPair(at("keys/team.pem"), at("keys/team.pub.pem"));
    writeFile(at("installer/Quillmere Installer"), "installer", true);
    codesign::signBundle(at("installer"), at("keys/team.pem"));
    writeFile(at("release/Quillmere.app/Contents/Info.plist"),
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
              "<string>Quillmere</string></dict></plist>\n");
    // The application's program is a script that leaves a file behind, which proves that it was
    // really started. The file lies outside the bundle, so running it does not disturb the
    // signature checked below.
    writeFile(at("release/Quillmere.app/Contents/MacOS/Quillmere"),
              "#!/bin/sh\necho started > \"" + QFile::encodeName(at("launched")) + "\"\n", true);
    QFile::link(QStringLiteral("MacOS/Quillmere"), at("release/Quillmere.app/Contents/current"));
    // Signed before the image is written, so the image carries the signature too.
    codesign::signBundle(at("release/Quillmere.app"), at("keys/team.pem"));
    QDir().mkpath(at("tmp"));
    QDir().mkdir(at("tmp/com.quillmere.qminstaller"),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The release folder is the source, which puts Quillmere.app at the top of the image.
    mkimage::writeIsoImage(at("release").toStdString(),
                           at("tmp/com.quillmere.qminstaller/Quillmere.iso").toStdString());
    QDir().mkpath(at("Applications"));

    // The real library has to finish its start-up before the sequence uses it.
    std::exception_ptr failure = native::testing::runToEnd(native::NativeLib::instance().init());
    ASSERT_EQ(failure, nullptr) << native::testing::textOf(failure).toStdString();
    int quitRequests = 0;
    failure = native::testing::failureOf([&] {
        MountAndInstall({at("Applications"), QStringLiteral(QM_TEST_LAUNCHER), at("installer"),
                         [&] { ++quitRequests; }})
            .run(at("tmp/com.quillmere.qminstaller/Quillmere.iso"));
    });
    ASSERT_EQ(failure, nullptr) << native::testing::textOf(failure).toStdString();
    // The quit request may come after run() has returned, so the event loop gets up to five
    // seconds for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return quitRequests == 1; }, 5000));

    const QString installed = at("Applications/Quillmere.app");
    // The installed copy must still verify against the public key, so the trip through the image
    // and the copy changed nothing that is signed.
    EXPECT_NO_THROW(
        codesign::verifyBundle(installed, codesign::PublicKey::load(at("keys/team.pub.pem"))));
    EXPECT_TRUE(QFileInfo(installed + QStringLiteral("/Contents/current")).isSymLink());
    // The launched script is a process of its own and may write its file later than the quit
    // request.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(at("launched")); }, 5000));
    EXPECT_FALSE(QFileInfo::exists(at("tmp/com.quillmere.qminstaller")));
    // The first breadcrumb reads "DMG mounted at " and the path; cutting off that prefix leaves
    // the mount point.
    const QString mounted =
        crash::breadcrumbs().first().message.mid(QStringLiteral("DMG mounted at ").size());
    // An empty path does not exist either, so without this check the next one could pass without
    // having tested a mount point.
    EXPECT_FALSE(mounted.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(mounted))
        << "the image's mount point was left behind: " << mounted.toStdString();

    // Resets the reporter and the library instance, which outlive this test, so later tests in the
    // process begin with their own.
    crash::resetForTesting();
    native::NativeLib::resetInstanceForTesting();
    qunsetenv("QM_NATIVE_LIB_DIR");
    qputenv("TMPDIR", savedTmpDir);
}

}  // namespace
}  // namespace qm
