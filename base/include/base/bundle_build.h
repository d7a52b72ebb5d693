// A bundle's build number: the CFBundleVersion of its Contents/Info.plist as a decimal number.
// Read through descriptors below the bundle folder, never following a link, and never blocking
// on something that is not a regular file.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace qm {

// The build an Info.plist's bytes name: its CFBundleVersion, without the white space around it, as
// a decimal number; nothing when the bytes are no property list or hold no such number.
std::optional<qint64> bundleBuildIn(const QByteArray& plist);

// The build of the bundle folder bundleFd; nothing when Contents/Info.plist is missing, a link or
// not a regular file, larger than 1 MiB, no property list, or holds no decimal CFBundleVersion.
std::optional<qint64> bundleBuildAt(int bundleFd);

// The same for the bundle folder at bundlePath; nothing when there is no folder there.
std::optional<qint64> bundleBuildOf(const QString& bundlePath);

}  // namespace qm
