#pragma once

#include <cstdint>
#include <optional>

namespace qzble {

/// Why the phone asks the device to open its Wi-Fi access point.
enum class DeviceWifiApOpenReason : std::uint8_t {
    transferFiles = 1,
    videoStream = 2,
};

std::uint8_t rawValue(DeviceWifiApOpenReason reason);
std::optional<DeviceWifiApOpenReason> fromRawDeviceWifiApOpenReason(std::uint8_t raw);

}  // namespace qzble
