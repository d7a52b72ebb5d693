// What the helper asks the system about the installer that started it: the descriptors it was
// given, and whether the installer at the channel's other end is still there. One implementation
// file per system.
#pragma once

namespace qm::native {

// Closes every descriptor from `first` on, so that nothing of the caller's but the channel stays
// open.
void closeDescriptorsFrom(int first);

// Whether the other side has closed the channel (or it failed), without reading or waiting: what
// it sent before closing may still be unread.
bool peerHasClosed(int fd);

}  // namespace qm::native
