/*
 * Converts the Wi-Fi access point open reason to and from its byte; only the bytes 1 and 2 read
 * back.
 */
#include "qzble/services/settings/DeviceWifiApOpenReason.hpp"

namespace qzble {

std::uint8_t rawValue(DeviceWifiApOpenReason reason) {
    return static_cast<std::uint8_t>(reason);
}

std::optional<DeviceWifiApOpenReason> fromRawDeviceWifiApOpenReason(std::uint8_t raw) {
    if (raw != 1 && raw != 2) return std::nullopt;
    return static_cast<DeviceWifiApOpenReason>(raw);
}

}  // namespace qzble
