// Reading one string out of a bundle's XML property list (Contents/Info.plist).
#pragma once

#include <QString>

namespace qm {

// The string value of `key` in the top-level dictionary of the XML property list at plistPath.
// Throws qm::Error naming the file when it cannot be read, is not an XML property list with a
// top-level <dict>, lacks the key, or holds something other than a <string> under it.
QString plistString(const QString& plistPath, const QString& key);

// The same for the property list's bytes; name stands for the file in error texts.
QString plistStringOf(const QByteArray& bytes, const QString& name, const QString& key);

}  // namespace qm
