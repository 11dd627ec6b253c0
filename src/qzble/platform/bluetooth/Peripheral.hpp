#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzble/platform/bluetooth/BluetoothUUID.hpp"
#include "qzble/platform/bluetooth/Characteristic.hpp"
#include "qzble/platform/bluetooth/Service.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble::platform {

/// Link state of a peripheral as its central sees it, with the platform's raw values.
enum class PeripheralState : std::int64_t {
    disconnected = 0,
    connecting = 1,
    connected = 2,
    disconnecting = 3,
};

constexpr std::int64_t rawValue(PeripheralState state) noexcept {
    return static_cast<std::int64_t>(state);
}

constexpr std::optional<PeripheralState> fromRawPeripheralState(std::int64_t raw) noexcept {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<PeripheralState>(raw);
}

class Peripheral;

/// Receives the answers of one peripheral, on the queue of the central that owns it. Errors are
/// null when the operation succeeded. Every method does nothing by default, so a delegate
/// implements only what it uses.
class PeripheralDelegate {
  public:
    virtual ~PeripheralDelegate() = default;

    virtual void peripheralDidDiscoverServices(Peripheral& peripheral, std::exception_ptr error);
    virtual void peripheralDidDiscoverCharacteristics(Peripheral& peripheral,
                                                      const std::shared_ptr<Service>& service,
                                                      std::exception_ptr error);
    virtual void peripheralDidUpdateNotificationState(Peripheral& peripheral,
                                                      const std::shared_ptr<Characteristic>& characteristic,
                                                      std::exception_ptr error);
    /// A new value (now in `characteristic->value()`), or an error about it.
    virtual void peripheralDidUpdateValue(Peripheral& peripheral,
                                          const std::shared_ptr<Characteristic>& characteristic,
                                          std::exception_ptr error);
    /// The answer to a write with response.
    virtual void peripheralDidWriteValue(Peripheral& peripheral,
                                         const std::shared_ptr<Characteristic>& characteristic,
                                         std::exception_ptr error);
    /// The peripheral can take writes without response again after its buffer was full.
    virtual void peripheralIsReadyToSendWriteWithoutResponse(Peripheral& peripheral);
};

/// A remote peripheral as one central manager knows it. Each central has its own peripheral
/// objects: a replaced central hands out new ones for the same identifier. Requests are answered
/// through the delegate, on the central's queue; a request while not connected is ignored.
class Peripheral {
  public:
    virtual ~Peripheral() = default;

    virtual const UUID& identifier() const = 0;
    virtual std::optional<std::string> name() const = 0;
    virtual PeripheralState state() const = 0;

    /// The delegate, held weakly; null when none is set or it is gone.
    virtual std::shared_ptr<PeripheralDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<PeripheralDelegate> delegate) = 0;

    /// Services discovered so far on this link; absent before the first discovery completed.
    virtual std::optional<std::vector<std::shared_ptr<Service>>> services() const = 0;

    /// Discovers the services with these UUIDs (all of them for nothing).
    virtual void discoverServices(const std::optional<std::vector<BluetoothUUID>>& serviceUUIDs) = 0;
    /// Discovers the characteristics of `service` with these UUIDs (all of them for nothing).
    virtual void discoverCharacteristics(const std::optional<std::vector<BluetoothUUID>>& characteristicUUIDs,
                                         const std::shared_ptr<Service>& service) = 0;
    virtual void setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& characteristic) = 0;
    virtual void writeValue(const Bytes& data, const std::shared_ptr<Characteristic>& characteristic,
                            WriteType type) = 0;
    /// False while the buffer of writes without response is full; writes then get lost.
    virtual bool canSendWriteWithoutResponse() const = 0;
};

}  // namespace qzble::platform
