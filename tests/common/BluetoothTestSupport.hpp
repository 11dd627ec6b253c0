#pragma once

// Test doubles around the Bluetooth stand-in: delegates that record what they hear (and whether
// they heard it on the central's queue), and a small harness that owns a central on a simulated
// radio and moves its queue and the manual clock forward.

#include <chrono>
#include <exception>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qzble/async/Clock.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/platform/bluetooth/CentralManager.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"

namespace qzble::testing {

/// One callback a delegate received, flattened for easy assertions.
struct BluetoothEvent {
    enum class Kind {
        updateState,
        discover,
        connect,
        failToConnect,
        disconnect,
        discoverServices,
        discoverCharacteristics,
        updateNotificationState,
        updateValue,
        writeValue,
        readyToSendWriteWithoutResponse,
    };
    Kind kind = Kind::updateState;
    platform::ManagerState state = platform::ManagerState::unknown;  // updateState
    std::shared_ptr<platform::Peripheral> peripheral;                // central events
    platform::AdvertisementData advertisement;                       // discover
    std::int64_t rssi = 0;                                           // discover
    std::shared_ptr<platform::Service> service;                      // discoverCharacteristics
    std::shared_ptr<platform::Characteristic> characteristic;        // characteristic events
    std::optional<Bytes> value;                                      // updateValue: the value at delivery
    std::exception_ptr error;
};

std::ostream& operator<<(std::ostream& out, BluetoothEvent::Kind kind);

/// Records every callback of both delegate kinds, in arrival order.
class RecordingBluetoothDelegate final : public platform::CentralManagerDelegate,
                                         public platform::PeripheralDelegate {
  public:
    explicit RecordingBluetoothDelegate(std::shared_ptr<async::SerialQueue> queue)
        : queue_(std::move(queue)) {}

    void centralManagerDidUpdateState(platform::CentralManager& central) override;
    void centralManagerDidDiscover(platform::CentralManager& central,
                                   const std::shared_ptr<platform::Peripheral>& peripheral,
                                   const platform::AdvertisementData& advertisementData,
                                   std::int64_t rssi) override;
    void centralManagerDidConnect(platform::CentralManager& central,
                                  const std::shared_ptr<platform::Peripheral>& peripheral) override;
    void centralManagerDidFailToConnect(platform::CentralManager& central,
                                        const std::shared_ptr<platform::Peripheral>& peripheral,
                                        std::exception_ptr error) override;
    void centralManagerDidDisconnectPeripheral(platform::CentralManager& central,
                                               const std::shared_ptr<platform::Peripheral>& peripheral,
                                               std::exception_ptr error) override;

    void peripheralDidDiscoverServices(platform::Peripheral& peripheral, std::exception_ptr error) override;
    void peripheralDidDiscoverCharacteristics(platform::Peripheral& peripheral,
                                              const std::shared_ptr<platform::Service>& service,
                                              std::exception_ptr error) override;
    void peripheralDidUpdateNotificationState(platform::Peripheral& peripheral,
                                              const std::shared_ptr<platform::Characteristic>& characteristic,
                                              std::exception_ptr error) override;
    void peripheralDidUpdateValue(platform::Peripheral& peripheral,
                                  const std::shared_ptr<platform::Characteristic>& characteristic,
                                  std::exception_ptr error) override;
    void peripheralDidWriteValue(platform::Peripheral& peripheral,
                                 const std::shared_ptr<platform::Characteristic>& characteristic,
                                 std::exception_ptr error) override;
    void peripheralIsReadyToSendWriteWithoutResponse(platform::Peripheral& peripheral) override;

    std::vector<BluetoothEvent> events() const;
    std::vector<BluetoothEvent> events(BluetoothEvent::Kind kind) const;
    std::vector<BluetoothEvent::Kind> kinds() const;
    /// The values notified so far, in order.
    std::vector<Bytes> values() const;
    void clear();
    /// Callbacks that arrived on another thread than the central's queue.
    std::size_t offQueueCount() const;

  private:
    void record(BluetoothEvent event);

    std::shared_ptr<async::SerialQueue> queue_;
    mutable std::mutex mutex_;
    std::vector<BluetoothEvent> events_;
    std::size_t offQueue_ = 0;
};

/// A central on a simulated radio, with its queue and recording delegate. Needs a manual clock
/// installed for its whole life (create it after an async::ManualClockScope).
class CentralHarness {
  public:
    explicit CentralHarness(std::shared_ptr<platform::SimulatedRadio> radio);
    ~CentralHarness();

    const std::shared_ptr<async::SerialQueue>& queue() const { return queue_; }
    const std::shared_ptr<RecordingBluetoothDelegate>& delegate() const { return delegate_; }
    platform::CentralManager& central() { return *central_; }
    std::shared_ptr<platform::CentralManager>& centralPointer() { return central_; }

    /// Runs `job` on the central's queue and waits for it.
    void onQueue(const std::function<void()>& job);
    /// Lets every job already queued run, including jobs they queue in turn.
    void flush();
    /// Advances the manual clock and then flushes.
    void advance(std::chrono::nanoseconds by);

    /// Retrieves `identifier`, connects it (no options) and makes the recorder its delegate.
    std::shared_ptr<platform::Peripheral> connect(const UUID& identifier);
    /// Discovers `service` and all its characteristics; returns the characteristic `uuid`.
    std::shared_ptr<platform::Characteristic> discover(
        const std::shared_ptr<platform::Peripheral>& peripheral, const platform::BluetoothUUID& service,
        const platform::BluetoothUUID& uuid);

  private:
    std::shared_ptr<platform::SimulatedRadio> radio_;
    std::shared_ptr<async::SerialQueue> queue_;
    std::shared_ptr<RecordingBluetoothDelegate> delegate_;
    std::shared_ptr<platform::CentralManager> central_;
};

/// The text of a platform error, or "none".
std::string describe(const std::exception_ptr& error);

}  // namespace qzble::testing
