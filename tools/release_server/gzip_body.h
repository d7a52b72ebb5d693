// A gzip member (RFC 1952) holding the data in stored deflate blocks: valid gzip without a
// compressor, enough for a server that declares Content-Encoding: gzip.
#pragma once

#include <QByteArray>

namespace qm::tools {

QByteArray gzipStored(const QByteArray& data);

}  // namespace qm::tools
