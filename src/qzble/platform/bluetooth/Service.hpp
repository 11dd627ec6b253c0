#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "qzble/platform/bluetooth/BluetoothUUID.hpp"
#include "qzble/platform/bluetooth/Characteristic.hpp"

namespace qzble::platform {

/// One discovered GATT service of a peripheral. Its characteristics are absent until a
/// characteristic discovery for it completed.
class Service {
  public:
    explicit Service(BluetoothUUID uuid) : uuid_(uuid) {}
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const BluetoothUUID& uuid() const noexcept { return uuid_; }

    std::optional<std::vector<std::shared_ptr<Characteristic>>> characteristics() const {
        std::lock_guard lock(mutex_);
        return characteristics_;
    }

    // Written by the backend only.
    void setCharacteristics(std::optional<std::vector<std::shared_ptr<Characteristic>>> characteristics) {
        std::lock_guard lock(mutex_);
        characteristics_ = std::move(characteristics);
    }

  private:
    const BluetoothUUID uuid_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::shared_ptr<Characteristic>>> characteristics_;
};

}  // namespace qzble::platform
