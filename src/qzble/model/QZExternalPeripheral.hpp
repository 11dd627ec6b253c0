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

class CoreBluetoothTransport;
struct QZExternalPeripheralTestAccess;

/// A peripheral the host already holds (from its own scan or retrieved from the platform) and
/// hands to the library to connect. Its fields are read-only; the platform peripheral it was made
/// from is kept for the transport and not readable by hosts.
class QZExternalPeripheral {
  public:
    QZExternalPeripheral() = default;
    /// All fields as given, with no platform peripheral.
    QZExternalPeripheral(UUID identifier, std::optional<std::string> name, std::optional<std::string> mac,
                         std::int64_t rssi, std::optional<std::string> codeName,
                         std::optional<Bytes> manufacturerData);
    /// From a platform peripheral, which is kept for the transport: its identifier, and its own
    /// name when no name is given.
    QZExternalPeripheral(std::shared_ptr<platform::Peripheral> peripheral, std::optional<std::string> name,
                         std::optional<std::string> mac, std::int64_t rssi,
                         std::optional<std::string> codeName, std::optional<Bytes> manufacturerData);

    const UUID& identifier() const noexcept { return identifier_; }
    const std::optional<std::string>& name() const noexcept { return name_; }
    const std::optional<std::string>& mac() const noexcept { return mac_; }
    std::int64_t rssi() const noexcept { return rssi_; }
    const std::optional<std::string>& codeName() const noexcept { return codeName_; }
    const std::optional<Bytes>& manufacturerData() const noexcept { return manufacturerData_; }

    /// The library's device for this peripheral: texts trimmed, a blank or absent name replaced by
    /// the identifier's text, the MAC upper-cased, blank texts absent; no advertisement parsing.
    QZBLEDevice makeDevice() const;

  private:
    friend class CoreBluetoothTransport;
    friend struct QZExternalPeripheralTestAccess;

    /// The platform peripheral this value was made from, if any.
    const std::shared_ptr<platform::Peripheral>& coreBluetoothPeripheral() const noexcept {
        return coreBluetoothPeripheral_;
    }

    UUID identifier_;
    std::optional<std::string> name_;
    std::optional<std::string> mac_;
    std::int64_t rssi_ = 0;
    std::optional<std::string> codeName_;
    std::optional<Bytes> manufacturerData_;
    std::shared_ptr<platform::Peripheral> coreBluetoothPeripheral_;
};

}  // namespace qzble
