/*
 * Builds the host-supplied peripheral value and turns it into the library's device record. Both
 * constructors fill the same stored fields. The one taking a platform peripheral delegates to the
 * field-wise one with a default UUID, then overwrites the identifier and, when none was given, the
 * name from the platform object. makeDevice reads those fields and cleans the texts through
 * trimmedOrAbsent.
 */
#include "qzble/model/QZExternalPeripheral.hpp"

#include <utility>

#include "qzble/platform/bluetooth/Peripheral.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {

// Absent and all-white-space texts both become absent, so callers need only one check; for example
// "  " gives nullopt and " Band " gives "Band".
std::optional<std::string> trimmedOrAbsent(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto trimmed = trimWhitespace(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

QZExternalPeripheral::QZExternalPeripheral(UUID identifier, std::optional<std::string> name,
                                           std::optional<std::string> mac, std::int64_t rssi,
                                           std::optional<std::string> codeName,
                                           std::optional<Bytes> manufacturerData)
    : identifier_(identifier),
      name_(std::move(name)),
      mac_(std::move(mac)),
      rssi_(rssi),
      codeName_(std::move(codeName)),
      manufacturerData_(std::move(manufacturerData)) {}

QZExternalPeripheral::QZExternalPeripheral(std::shared_ptr<platform::Peripheral> peripheral,
                                           std::optional<std::string> name, std::optional<std::string> mac,
                                           std::int64_t rssi, std::optional<std::string> codeName,
                                           std::optional<Bytes> manufacturerData)
    : QZExternalPeripheral(UUID(), std::move(name), std::move(mac), rssi, std::move(codeName),
                           std::move(manufacturerData)) {
    // A null platform peripheral leaves the default UUID and the given name in place; the null
    // pointer is still stored.
    if (peripheral) {
        identifier_ = peripheral->identifier();
        if (!name_) name_ = peripheral->name();
    }
    coreBluetoothPeripheral_ = std::move(peripheral);
}

QZBLEDevice QZExternalPeripheral::makeDevice() const {
    QZBLEDevice device;
    device.id = identifier_;
    // A name of "   " trims to nothing, so the device is named by the identifier's UUID text
    // instead.
    device.name = trimmedOrAbsent(name_).value_or(identifier_.uuidString());
    if (auto trimmedMac = trimmedOrAbsent(mac_)) device.mac = uppercased(*trimmedMac);
    device.rssi = rssi_;
    device.codeName = trimmedOrAbsent(codeName_);
    device.manufacturerData = manufacturerData_;
    return device;
}

}  // namespace qzble
