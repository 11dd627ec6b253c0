#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzble/platform/bluetooth/BluetoothUUID.hpp"
#include "qzble/platform/bluetooth/Characteristic.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble::platform {

namespace detail {
class Air;
struct DeviceRecord;
}  // namespace detail

/// One characteristic of a simulated device's GATT table.
struct SimulatedCharacteristic {
    BluetoothUUID uuid;
    CharacteristicProperties properties = CharacteristicProperties::none;
};

/// One service of a simulated device's GATT table, characteristics in discovery order.
struct SimulatedService {
    BluetoothUUID uuid;
    std::vector<SimulatedCharacteristic> characteristics;
};

/// What a simulated device puts on the air.
struct SimulatedAdvertisement {
    std::optional<std::string> localName;
    std::optional<Bytes> manufacturerData;
    std::int64_t rssi = -60;
};

/// A simulated device before it is put on the air.
struct SimulatedPeripheralConfig {
    UUID identifier = UUID::random();
    /// The device's own (GAP) name, which centrals read as `Peripheral::name()`.
    std::optional<std::string> name;
    SimulatedAdvertisement advertisement;
    bool advertising = true;
    std::vector<SimulatedService> services;
};

/// How a simulated device answers one kind of request: after `delay` on the installed clock
/// (never, when absent), successfully or with a failure carrying `error`.
/// A failure without an error means, per request: a connect fails without an error; enabling
/// notifications answers without error but leaves them off; any other request fails with a
/// default platform error.
struct SimulatedReply {
    std::optional<std::chrono::nanoseconds> delay = std::chrono::nanoseconds(0);
    bool fails = false;
    std::exception_ptr error;

    static SimulatedReply success(std::chrono::nanoseconds after = std::chrono::nanoseconds(0)) {
        return SimulatedReply{after, false, nullptr};
    }
    static SimulatedReply failure(std::exception_ptr error,
                                  std::chrono::nanoseconds after = std::chrono::nanoseconds(0)) {
        return SimulatedReply{after, true, std::move(error)};
    }
    static SimulatedReply never() { return SimulatedReply{std::nullopt, false, nullptr}; }
};

/// One write as the device received it.
struct SimulatedWrite {
    BluetoothUUID service;
    BluetoothUUID characteristic;
    Bytes data;
    WriteType type = WriteType::withoutResponse;
    /// The link it came over: a number the radio gives each link it establishes, from 1.
    std::uint64_t link = 0;

    friend bool operator==(const SimulatedWrite&, const SimulatedWrite&) = default;
};

/// The errors the simulated radio raises unless a script names another.
struct SimulatedErrors {
    /// The device ended the link.
    static std::exception_ptr peripheralDisconnected();
    /// The device went out of range.
    static std::exception_ptr connectionTimeout();
    /// A connect or GATT request failed without a more precise reason.
    static std::exception_ptr connectionFailed();
    /// A write with response to a characteristic that does not allow it.
    static std::exception_ptr writeNotPermitted();
    /// Notifications on a characteristic that cannot notify.
    static std::exception_ptr requestNotSupported();
};

/// The device side of a peripheral on the simulated air: its advertisement, its GATT table, the
/// scripts of its answers, and the device model's view of the link (writes in, notifications
/// out). Made by `SimulatedRadio::addPeripheral`; safe to use from any thread. After the device
/// was removed from the radio, every call does nothing.
///
/// The write handler runs on the queue of the central that wrote (inside its write, or when a
/// buffered write without response drains), without any lock held; it must not block, and may
/// call `notify` or `disconnect`.
class SimulatedPeripheral {
  public:
    SimulatedPeripheral(std::shared_ptr<detail::Air> air, std::shared_ptr<detail::DeviceRecord> record);

    const UUID& identifier() const;
    bool isPresent() const;

    // ---- advertising ----
    void setName(std::optional<std::string> name);
    void setAdvertisement(SimulatedAdvertisement advertisement);
    /// Stops or resumes advertising; resuming advertises once.
    void setAdvertising(bool advertising);
    /// Sends one advertisement now, seen by every central that scans (without duplicates, once
    /// per scan).
    void advertise();

    // ---- scripts ----
    void scriptConnect(SimulatedReply reply);
    /// When a central cancels its link: the delay of the disconnect it then gets; `never()` is a
    /// cancel that never drains (the peripheral stays `disconnecting`).
    void scriptCancel(SimulatedReply reply);
    void scriptServiceDiscovery(SimulatedReply reply);
    void scriptCharacteristicDiscovery(const BluetoothUUID& service, SimulatedReply reply);
    /// Applies when notifications of `characteristic` are switched on.
    void scriptNotify(const BluetoothUUID& characteristic, SimulatedReply reply);
    /// Applies to writes with response to `characteristic`; a failing one never reaches the device.
    void scriptWrite(const BluetoothUUID& characteristic, SimulatedReply reply);
    /// Bounds the buffer of writes without response (no bound when absent). Buffered writes reach
    /// the device one per `drainInterval` (one per turn of the central's queue for 0); a write that
    /// finds the buffer full is lost, and the central hears "ready to send" once there is room.
    void setWriteWithoutResponseBuffer(std::optional<std::size_t> capacity,
                                       std::chrono::nanoseconds drainInterval = std::chrono::nanoseconds(0));

    // ---- device model ----
    void setWriteHandler(std::function<void(const SimulatedWrite&)> handler);
    /// Every write that reached the device, in order.
    std::vector<SimulatedWrite> receivedWrites() const;
    void clearReceivedWrites();
    /// Writes lost: buffer full, or the characteristic does not take writes without response.
    std::size_t droppedWriteCount() const;

    /// Notifies `value` on `characteristic` (first match across services) to every connected
    /// central that enabled its notifications. Returns how many centrals it was sent to.
    std::size_t notify(const BluetoothUUID& characteristic, const Bytes& value);
    /// Notifies `values`, in order, after `delay` on the installed clock, to every central
    /// subscribed now; a link that ends meanwhile gets none of them. Returns how many centrals
    /// they will be sent to.
    std::size_t notifyAfter(std::chrono::nanoseconds delay, const BluetoothUUID& characteristic,
                            std::vector<Bytes> values);
    /// Reports `error` instead of a value to every central subscribed to `characteristic`.
    std::size_t failValueUpdate(const BluetoothUUID& characteristic, std::exception_ptr error);
    /// Ends every link to this device; the centrals hear `error` (none when null).
    void disconnect(std::exception_ptr error = SimulatedErrors::peripheralDisconnected());

    /// Number of live links (centrals connected to the device).
    std::size_t connectionCount() const;
    /// True when some connected central enabled notifications of `characteristic`.
    bool isSubscribed(const BluetoothUUID& characteristic) const;

  private:
    std::shared_ptr<detail::Air> air_;
    std::shared_ptr<detail::DeviceRecord> record_;
};

}  // namespace qzble::platform
