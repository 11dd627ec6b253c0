/*
 * Draws bytes from getrandom, retrying until the whole buffer is filled, and stamps them into
 * version 4 UUIDs.
 */
#include "qzble/support/SecureRandom.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace qzble {

void fillSecureRandom(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // getrandom may return fewer bytes than asked, so each pass resumes at the offset already
        // filled; an EINTR interruption simply repeats the call.
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "secure random source");
        }
        filled += static_cast<std::size_t>(n);
    }
}

UUID secureRandomUUID() {
    UUID::Storage bytes{};
    fillSecureRandom(bytes);
    // Keeps the low nibble of byte 6 and forces its high nibble to 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return UUID(bytes);
}

}  // namespace qzble
