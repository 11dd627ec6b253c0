#pragma once

#include <memory>

#include "qzble/platform/bluetooth/Characteristic.hpp"

namespace qzble {

/// The pair of platform characteristics found for a GATT profile on a connected peripheral; it
/// keeps both objects alive while held.
struct BLECharacteristicSet {
    /// The characteristic packets are written to.
    std::shared_ptr<platform::Characteristic> write;
    /// The characteristic whose notifications are received.
    std::shared_ptr<platform::Characteristic> notify;

    friend bool operator==(const BLECharacteristicSet&, const BLECharacteristicSet&) = default;
};

}  // namespace qzble
