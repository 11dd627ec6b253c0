#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

namespace platform {
class Peripheral;
}

/// A peripheral the host already holds (from its own scan or retrieved from the platform) and
/// hands to the library to connect.
struct QZExternalPeripheral {
    UUID identifier;
    std::optional<std::string> name;
    std::optional<std::string> mac;
    std::int64_t rssi = 0;
    std::optional<std::string> codeName;
    std::optional<Bytes> manufacturerData;

    QZExternalPeripheral() = default;
    /// All fields as given, with no platform peripheral.
    QZExternalPeripheral(UUID identifier, std::optional<std::string> name, std::optional<std::string> mac,
                         std::int64_t rssi, std::optional<std::string> codeName,
                         std::optional<Bytes> manufacturerData);
    /// From a platform peripheral, which is kept for the transport: its identifier, and its own
    /// name when no name is given.
    QZExternalPeripheral(std::shared_ptr<platform::Peripheral> peripheral, std::optional<std::string> name,
                         std::optional<std::string> mac, std::int64_t rssi, std::optional<std::string> codeName,
                         std::optional<Bytes> manufacturerData);

    /// The platform peripheral this value was made from, if any; for the transport only.
    const std::shared_ptr<platform::Peripheral>& coreBluetoothPeripheral() const noexcept {
        return coreBluetoothPeripheral_;
    }

    /// The library's device for this peripheral: texts trimmed, a blank or absent name replaced by
    /// the identifier's text, the MAC upper-cased, blank texts absent; no advertisement parsing.
    QZBLEDevice makeDevice() const;

private:
    std::shared_ptr<platform::Peripheral> coreBluetoothPeripheral_;
};

}  // namespace qzble
