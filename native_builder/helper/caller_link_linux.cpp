#include "caller_link.h"

#include <poll.h>
#include <unistd.h>

namespace qm::native {

void closeDescriptorsFrom(int first) {
    ::close_range(static_cast<unsigned>(first), ~0U, 0);
}

bool peerHasClosed(int fd) {
    pollfd channel{fd, POLLRDHUP, 0};
    return ::poll(&channel, 1, 0) > 0 && (channel.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace qm::native
