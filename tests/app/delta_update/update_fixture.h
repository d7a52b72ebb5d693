// Two builds of a signed bundle, the later one published as an ISO image with its index on the
// local release server (static folder), and the earlier one installed: the ground an update by
// ranges runs on.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <optional>

#include "codesign/public_key.h"
#include "delta_update/delta_update.h"
#include "release_format/signed_release.h"
#include "release_server.h"
#include "support/crash_trail.h"
#include "support/outcome.h"

namespace qm::delta::testing {

struct BundleFile {
    QByteArray content;
    int mode = 0644;
};

// A bundle's entries below its folder: files and symlinks; folders follow from their paths.
struct BundleContent {
    std::map<QString, BundleFile> files;
    std::map<QString, QString> symlinks;  // path -> target
};

// Build 141: an executable, twenty resources of 20 to 60 KiB, a 300 KiB file, an empty file, a
// symlink and an Info.plist, each file's bytes unique.
BundleContent build141();

class UpdateFixture : public ::testing::Test {
public:
    void SetUp() override;

    // Writes content into a new signed bundle at folder/Quillmere.app.
    void writeSignedBundle(const QString& folder, const BundleContent& content) const;
    // Installs content as the installed bundle.
    void install(const BundleContent& content);
    // Publishes content as the image `name`, with its index; the signed entry for it.
    SignedImage publish(const BundleContent& content, const QString& name);
    // Replaces the published index by text, and the signed entry's size and digest to match.
    void replaceIndex(SignedImage& image, const QByteArray& text) const;
    QByteArray publishedIndex(const SignedImage& image) const;

    DeltaRequest requestFor(const SignedImage& image) const;
    test::Outcome<AssembledUpdate> update(const DeltaRequest& request);

    QString installedBundle() const {
        return root.filePath(QStringLiteral("Applications/Quillmere.app"));
    }
    QString stagedBundle(const QString& name) const {
        return root.filePath(QStringLiteral("stage-") + name + QStringLiteral("/Quillmere.app"));
    }
    QString assemblyFolder() const { return root.filePath(QStringLiteral("download/update")); }
    QString imagePath(const QString& name) const;
    QString imageUrlPath(const QString& name) const { return QStringLiteral("/images/") + name; }

    QTemporaryDir root;
    QString privateKey;
    std::optional<codesign::PublicKey> key;
    tools::ReleaseServer server;
    test::CrashTrail trail;
    qint64 neededTold = -1;
    int progressCalls = 0;
};

// Empty when the two trees hold the same entries with the same kinds, modes, bytes and link
// targets; else the first difference.
QString treeDifference(const QString& expected, const QString& actual);

}  // namespace qm::delta::testing
