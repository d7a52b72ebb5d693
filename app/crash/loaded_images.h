// The images (executable and shared objects) loaded into this process, as the entries of an
// event's debug_meta.images, so that a Sentry server can symbolicate instruction addresses.
#pragma once

#include <QJsonArray>
#include <QString>

namespace qm::crash {

// One {"type":"elf","code_file","image_addr","image_size","debug_id","code_id"} per image with
// a mapped segment; the ids come from the image's GNU build id note, when it has one.
QJsonArray loadedImages();

// Sentry's debug id of an ELF build id: its first 16 bytes (zero-padded) read as a
// little-endian GUID.
QString debugIdOf(const QByteArray& buildId);

}  // namespace qm::crash
