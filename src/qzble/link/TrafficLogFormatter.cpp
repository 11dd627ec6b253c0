#include "qzble/link/TrafficLogFormatter.hpp"

#include <algorithm>

#include "qzble/support/Hex.hpp"

namespace qzble {

namespace {

constexpr std::uint8_t kStandardHeader = 0xAB;
constexpr std::uint8_t kExtendedHeader = 0xEA;
constexpr std::uint8_t kPairingCommand = 0xE0;
constexpr std::uint8_t kPayCodeMarker = 0x02;
constexpr std::uint8_t kPayCodeControlCommand = 0x23;

// Bytes of a credential frame that are printed: enough to tell which frame it was.
std::size_t visibleHead(ByteView data) {
    if (!data.empty() && data[0] == kPayCodeMarker) return std::min<std::size_t>(2, data.size());
    return std::min<std::size_t>(5, data.size());
}

}  // namespace

bool isCredentialFrame(ByteView data) {
    if (data.empty()) return false;
    if (data[0] == kPayCodeMarker) return true;
    if (data.size() < 5) return false;
    return (data[0] == kStandardHeader && data[4] == kPairingCommand) ||
           (data[0] == kExtendedHeader && data[4] == kPayCodeControlCommand);
}

std::string trafficHex(ByteView data) {
    if (!isCredentialFrame(data)) return hexString(data);
    return redactedHex(data, visibleHead(data));
}

std::string redactedHex(ByteView data, std::size_t visible) {
    const std::size_t head = std::min(visible, data.size());
    std::string out = hexString(data.first(head));
    if (head != 0) out.push_back(' ');
    out += "<redacted " + std::to_string(data.size() - head) + " bytes>";
    return out;
}

}  // namespace qzble
