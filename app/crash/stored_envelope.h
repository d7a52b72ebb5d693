// Whether the bytes of a stored file are an envelope this reporter wrote for this DSN, so that
// corrupt or foreign files are never sent.
#pragma once

#include <QByteArray>

#include "crash/dsn.h"

namespace qm::crash {

// True for: a header line that is a JSON object with an "event_id" and, when it names one, this
// DSN; then one or more items, each a JSON header line with a "type" and a payload of "length"
// bytes or, without a length, up to the end of the line; every "event" payload a JSON object.
bool isOwnEnvelope(const QByteArray& bytes, const Dsn& dsn);

}  // namespace qm::crash
