#pragma once

#include <memory>

#include "qzble/platform/bluetooth/Characteristic.hpp"

namespace qzble {

/// The write and notify characteristics found for a service profile on a connected peripheral.
/// Holding it keeps both platform objects alive.
struct BLECharacteristicSet {
    BLECharacteristicSet(std::shared_ptr<platform::Characteristic> write,
                         std::shared_ptr<platform::Characteristic> notify)
        : write(std::move(write)), notify(std::move(notify)) {}

    /// The characteristic packets are written to.
    const std::shared_ptr<platform::Characteristic> write;
    /// The characteristic whose notifications are received.
    const std::shared_ptr<platform::Characteristic> notify;
};

}  // namespace qzble
