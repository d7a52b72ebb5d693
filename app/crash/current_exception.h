// What the exception being handled right now is, whatever its type.
#pragma once

#include "crash/event_payload.h"

namespace qm::crash {

// The exception std::current_exception() holds; an entry naming std::terminate when there is
// none (terminate called directly).
ExceptionInfo describeCurrentException(bool handled);

}  // namespace qm::crash
