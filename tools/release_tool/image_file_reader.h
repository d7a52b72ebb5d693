// One file's bytes out of an ISO 9660 image, read with libarchive without attaching the image.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace qm::release {

// The bytes of the first regular file in the image whose path (from the image's top level, "/"-
// separated, without a leading "./") wanted accepts; nothing when no file is accepted. Throws
// qm::Error when the image cannot be read or the accepted file is larger than maxSize.
std::optional<QByteArray> readFileInImage(const QString& imagePath,
                                          const std::function<bool(const QString&)>& wanted,
                                          qint64 maxSize);

}  // namespace qm::release
