#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzble/model/QZAdvertisementInfo.hpp"
#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

/// What `BLEAdvertisementParser::parseManufacturerData` decoded.
struct ParsedManufacturerData {
    std::optional<std::string> mac;
    std::optional<std::string> codeName;
    QZAdvertisementInfo advertisement;

    friend bool operator==(const ParsedManufacturerData&, const ParsedManufacturerData&) = default;
};

/// Turns an advertisement into a discovered device. Stateless and never fails: what it cannot
/// read stays absent or becomes an unknown vendor or kind.
struct BLEAdvertisementParser {
    /// No device when the advertisement has no usable name (the local name wins when present,
    /// even empty; otherwise the peripheral's name).
    std::optional<QZBLEDevice> parse(const UUID& peripheralID,
                                     const std::optional<std::string>& peripheralName,
                                     const std::optional<std::string>& localName,
                                     const std::optional<Bytes>& manufacturerData, std::int64_t rssi) const;

    ParsedManufacturerData parseManufacturerData(ByteView data) const;

    /// True when one of the first two bytes is a vendor marker (0xFF or 0xC0).
    bool isQZManufacturerData(const std::optional<Bytes>& data) const;
};

}  // namespace qzble
