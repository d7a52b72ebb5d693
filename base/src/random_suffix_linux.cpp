/*
 * Turns eight random bytes from the kernel into letters and digits, or gives nothing if getrandom
 * falls short.
 */
#include "base/random_suffix.h"

#include <sys/random.h>

namespace qm {

std::optional<std::string> randomSuffix() {
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[8];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return std::nullopt;
    }
    std::string suffix;
    for (const unsigned char byte : bytes) {
        // Minus one leaves out the terminating zero: of 62 characters, byte 63 picks b.
        suffix += letters[byte % (sizeof letters - 1)];
    }
    return suffix;
}

}  // namespace qm
