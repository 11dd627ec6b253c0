#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzble/model/QZAdvertisementInfo.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

/// A device that can be connected: what a scan found, what the host hands to a connect call, and
/// what a connected session reports as its peripheral. Its identity is `id`; equality compares
/// every field, so two sightings with different signal strength are unequal.
struct QZBLEDevice {
    /// The platform identifier of the peripheral.
    UUID id;
    /// The advertised local name, else the peripheral's name.
    std::string name;
    /// Six upper-case hexadecimal pairs joined by ":".
    std::optional<std::string> mac;
    /// Signal strength of the advertisement in dBm.
    std::int64_t rssi = 0;
    std::optional<std::string> codeName;
    std::optional<Bytes> manufacturerData;
    std::optional<QZAdvertisementInfo> advertisement;

    friend bool operator==(const QZBLEDevice&, const QZBLEDevice&) = default;
};

/// The text a device is known by: its MAC, or its identifier's text when the MAC is absent or
/// empty (an empty key would make every such device the same one). Session IDs, pairing keys and
/// binding-store keys all come from here.
std::string deviceKey(const std::optional<std::string>& mac, const UUID& id);
std::string deviceKey(const QZBLEDevice& device);

}  // namespace qzble
