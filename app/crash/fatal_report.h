// Keeps the signal handler's prepared report in step with the hub: the envelope header, the item
// header and the event up to its end, with the scope, the breadcrumbs and the loaded images as
// they are now. The handler adds the signal, the time and the frames.
#pragma once

namespace qm::crash {

// Re-serialises the report from the hub's state; when it does not fit the handler's buffer the
// oldest breadcrumbs are left out until it does. Does nothing without a cache or a handler.
void refreshFatalReport();

}  // namespace qm::crash
