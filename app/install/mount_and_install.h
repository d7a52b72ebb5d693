// Installs the application from a downloaded disk image.
//
// Contract
// - mountAndInstall(imagePath) runs synchronously on the UI thread: attach the image; from then
//   on a cleanup always runs; check the bundle's code signature against the signer the
//   installer trusts (codesign::trustedSigner: the anchor compiled in, else the key that signed
//   the installer's own bundle), as a copy into a staging folder of the applications folder
//   where the user can make one (see verified_staging.h); install as the user when the
//   applications folder is writable,
//   else (or when that fails) with an administrator authorization; launch the installed bundle;
//   start the cleanup (detach, delete the temporary download folder) and, once it has ended,
//   request the quit.
// - A failed attach is raised at once, with no cleanup. Any later failure starts the cleanup and
//   is then raised unchanged; the run never claims an installation that did not happen.
// - The image's bundle is verified, copied and launched under the one name "Quillmere.app" in
//   both routes, so a bundle that was not verified is never installed.
// - The installed bundle is replaced in one step; the previous bundle's files are deleted by a
//   process of their own, started at the beginning of the cleanup so that it runs while the image
//   is detached; the cleanup waits for it only briefly, so that the user does not wait for them.
// - The cleanup never changes the outcome: its failure is reported as an unhandled error.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "codesign/public_key.h"
#include "install_transaction/staged_assembly.h"
#include "trust/built_in_signer.h"

namespace qm {

class ReplacedBundle;
class VerifiedStaging;

struct InstallConfig {
    // The folder the bundle is installed into.
    QString applicationsDir;
    // Program that opens the installed bundle (given the bundle's path as its one argument).
    QString launcher;
    // Folder of the installer's own signed bundle: without an anchor, its signer is the one
    // trusted signer; with one, it must be signed by the anchor.
    QString installerDir;
    // Asked once the cleanup after a successful installation has ended.
    std::function<void()> requestQuit;
    // The signer compiled into the build; every bundle installed must be signed by exactly it.
    std::optional<codesign::PublicKey> trustAnchor = trust::builtInSigner();
    // How long the clean-up waits for the replaced bundle's removal, so that its failure is
    // reported, before leaving it to its process.
    std::chrono::milliseconds removalWait{250};

    // The build's settings, the running executable's folder and QCoreApplication::quit.
    static InstallConfig production();
};

class MountAndInstall {
public:
    explicit MountAndInstall(InstallConfig config);

    void run(const QString& imagePath);
    // The same installation from an update assembled in folder (which holds Quillmere.app)
    // instead of an attached image: verified and installed alike, nothing to detach. An update
    // assembled in a staging folder of the applications folder (staged) is verified from the
    // digests recorded as it was written and swapped in as it is, with no copy.
    void runAssembled(const QString& folder,
                      std::optional<transaction::StagedAssembly> staged = std::nullopt);

private:
    void installFrom(const QString& mountPoint, bool attached,
                     std::optional<transaction::StagedAssembly> staged);
    QString installedBundle() const;
    void _installDirect(VerifiedStaging& verified);
    void _installElevated(const QString& mountPoint);
    void launchInstalledBundle();
    void startCleanup(const QString& mountPoint, bool quitAfterwards);
    // mountPoint: empty when nothing was attached.
    static QCoro::Task<> _detachAndCleanUp(QString mountPoint,
                                           std::shared_ptr<ReplacedBundle> replaced,
                                           std::chrono::milliseconds removalWait);
    static QCoro::Task<> cleanUpThenQuit(QString mountPoint,
                                         std::shared_ptr<ReplacedBundle> replaced,
                                         std::function<void()> requestQuit,
                                         std::chrono::milliseconds removalWait);

    InstallConfig config;
    // What this installation replaced, until the cleanup deletes it.
    std::shared_ptr<ReplacedBundle> replaced;
};

// The installation with the production configuration.
void mountAndInstall(const QString& imagePath);
void installAssembled(const QString& folder,
                      std::optional<transaction::StagedAssembly> staged = std::nullopt);

}  // namespace qm
