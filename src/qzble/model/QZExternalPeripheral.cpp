#include "qzble/model/QZExternalPeripheral.hpp"

#include <utility>

#include "qzble/platform/bluetooth/Peripheral.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {

std::optional<std::string> trimmedOrAbsent(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto trimmed = trimWhitespace(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

QZExternalPeripheral::QZExternalPeripheral(UUID identifier, std::optional<std::string> name,
                                           std::optional<std::string> mac, std::int64_t rssi,
                                           std::optional<std::string> codeName, std::optional<Bytes> manufacturerData)
    : identifier(identifier),
      name(std::move(name)),
      mac(std::move(mac)),
      rssi(rssi),
      codeName(std::move(codeName)),
      manufacturerData(std::move(manufacturerData)) {}

QZExternalPeripheral::QZExternalPeripheral(std::shared_ptr<platform::Peripheral> peripheral,
                                           std::optional<std::string> name, std::optional<std::string> mac,
                                           std::int64_t rssi, std::optional<std::string> codeName,
                                           std::optional<Bytes> manufacturerData)
    : QZExternalPeripheral(UUID(), std::move(name), std::move(mac), rssi, std::move(codeName),
                           std::move(manufacturerData)) {
    if (peripheral) {
        identifier = peripheral->identifier();
        if (!this->name) this->name = peripheral->name();
    }
    coreBluetoothPeripheral_ = std::move(peripheral);
}

QZBLEDevice QZExternalPeripheral::makeDevice() const {
    QZBLEDevice device;
    device.id = identifier;
    device.name = trimmedOrAbsent(name).value_or(identifier.uuidString());
    if (auto trimmedMac = trimmedOrAbsent(mac)) device.mac = uppercased(*trimmedMac);
    device.rssi = rssi;
    device.codeName = trimmedOrAbsent(codeName);
    device.manufacturerData = manufacturerData;
    return device;
}

}  // namespace qzble
