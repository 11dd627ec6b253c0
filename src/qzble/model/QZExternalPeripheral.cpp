#include "qzble/model/QZExternalPeripheral.hpp"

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
