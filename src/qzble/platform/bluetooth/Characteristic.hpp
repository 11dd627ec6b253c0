#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "qzble/platform/bluetooth/BluetoothUUID.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble::platform {

/// What a characteristic allows, as the platform's bit mask.
enum class CharacteristicProperties : std::uint32_t {
    none = 0,
    broadcast = 0x01,
    read = 0x02,
    writeWithoutResponse = 0x04,
    write = 0x08,
    notify = 0x10,
    indicate = 0x20,
};

constexpr CharacteristicProperties operator|(CharacteristicProperties a,
                                             CharacteristicProperties b) noexcept {
    return static_cast<CharacteristicProperties>(static_cast<std::uint32_t>(a) |
                                                 static_cast<std::uint32_t>(b));
}

/// True when `properties` has every bit of `wanted`.
constexpr bool contains(CharacteristicProperties properties, CharacteristicProperties wanted) noexcept {
    return (static_cast<std::uint32_t>(properties) & static_cast<std::uint32_t>(wanted)) ==
           static_cast<std::uint32_t>(wanted);
}

/// How a value is written, with the platform's raw values.
enum class WriteType : std::int64_t {
    withResponse = 0,
    withoutResponse = 1,
};

/// One characteristic of a discovered service. The backend fills in its value and notification
/// state on the central's queue right before it reports them; anyone may read them.
class Characteristic {
  public:
    Characteristic(BluetoothUUID uuid, CharacteristicProperties properties)
        : uuid_(uuid), properties_(properties) {}
    Characteristic(const Characteristic&) = delete;
    Characteristic& operator=(const Characteristic&) = delete;

    const BluetoothUUID& uuid() const noexcept { return uuid_; }
    CharacteristicProperties properties() const noexcept { return properties_; }

    /// The latest value the peripheral reported; nothing before the first one.
    std::optional<Bytes> value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    bool isNotifying() const {
        std::lock_guard lock(mutex_);
        return isNotifying_;
    }

    // Written by the backend only.
    void setValue(std::optional<Bytes> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    void setNotifying(bool notifying) {
        std::lock_guard lock(mutex_);
        isNotifying_ = notifying;
    }

  private:
    const BluetoothUUID uuid_;
    const CharacteristicProperties properties_;
    mutable std::mutex mutex_;
    std::optional<Bytes> value_;
    bool isNotifying_ = false;
};

}  // namespace qzble::platform
