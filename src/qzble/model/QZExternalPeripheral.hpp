#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

/// A peripheral the host already holds (from its own scan or retrieved from the platform) and
/// hands to the library to connect.
struct QZExternalPeripheral {
    UUID identifier;
    std::optional<std::string> name;
    std::optional<std::string> mac;
    std::int64_t rssi = 0;
    std::optional<std::string> codeName;
    std::optional<Bytes> manufacturerData;

    /// The library's device for this peripheral: texts trimmed, a blank or absent name replaced by
    /// the identifier's text, the MAC upper-cased, blank texts absent; no advertisement parsing.
    QZBLEDevice makeDevice() const;
};

}  // namespace qzble
