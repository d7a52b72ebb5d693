#include "install_rounds.h"

#include <exception>
#include <string>
#include <utility>

#include "child_process.h"
#include "codesign/codesign.h"
#include "figures.h"
#include "native/api/simple.h"
#include "scratch_folder.h"
#include "stopwatch.h"

namespace qm::bench {

namespace {

// The copy as the install sequence runs it: `cp -a <bundle> <destination folder>`.
void copyBundle(const QString& bundle, const QString& destinationFolder) {
    runProgram(QStringLiteral("cp"), {QStringLiteral("-a"), bundle, destinationFolder});
}

// Detaches after a failed step; the step's failure is the one worth raising, so a failing detach
// is only noted.
void detachAfterFailure(const QString& mountPoint) {
    try {
        native::detachDmg(mountPoint, true);
    } catch (const std::exception& error) {
        printNote(std::string("after the failure, detaching failed too: ") + error.what());
    }
}

}  // namespace

OurInstall::OurInstall(QString imagePath, codesign::PublicKey signer, QString workDir)
    : imagePath_(std::move(imagePath)), signer_(std::move(signer)), workDir_(std::move(workDir)) {}

OurRound OurInstall::run() const {
    const ScratchFolder destination(workDir_, QStringLiteral("ours-installed"));
    OurRound round;
    QString mountPoint;
    round.attachMs = millisecondsOf([&] { mountPoint = native::mountDmg(imagePath_); });
    const QString bundle = mountPoint + u'/' + QString::fromLatin1(bundleName);
    try {
        round.verifyMs = millisecondsOf([&] { codesign::verifyBundle(bundle, signer_); });
        round.copyMs = millisecondsOf([&] { copyBundle(bundle, destination.path()); });
    } catch (...) {
        detachAfterFailure(mountPoint);
        throw;
    }
    round.detachMs = millisecondsOf([&] { native::detachDmg(mountPoint, true); });
    return round;
}

ReferenceInstall::ReferenceInstall(QString imagePath, QString workDir)
    : imagePath_(std::move(imagePath)), workDir_(std::move(workDir)) {}

ReferenceRound ReferenceInstall::run() const {
    const ScratchFolder extracted(workDir_, QStringLiteral("reference-extracted"));
    const ScratchFolder destination(workDir_, QStringLiteral("reference-installed"));
    const QString bundle = extracted.path() + u'/' + QString::fromLatin1(bundleName);
    ReferenceRound round;
    round.extractMs = millisecondsOf([&] {
        runProgram(QStringLiteral("bsdtar"), {QStringLiteral("-x"), QStringLiteral("-f"),
                                              imagePath_, QStringLiteral("-C"), extracted.path()});
    });
    // One find, handing the files to sha256sum in batches: no shell, no per-file process.
    round.hashMs = millisecondsOf([&] {
        runProgram(QStringLiteral("find"),
                   {QStringLiteral("."), QStringLiteral("-type"), QStringLiteral("f"),
                    QStringLiteral("-exec"), QStringLiteral("sha256sum"), QStringLiteral("--"),
                    QStringLiteral("{}"), QStringLiteral("+")},
                   bundle);
    });
    round.copyMs = millisecondsOf([&] { copyBundle(bundle, destination.path()); });
    return round;
}

}  // namespace qm::bench
