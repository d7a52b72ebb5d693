#include "native_failure.h"

#include <cstring>

namespace qm::native {

std::string errnoText(int error) {
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace qm::native
