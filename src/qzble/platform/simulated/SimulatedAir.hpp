#pragma once

// Internals of the simulated radio, shared by SimulatedRadio and SimulatedPeripheral. Everything
// mutable here is guarded by the one `Air::mutex`. The rule that keeps it deadlock-free: nothing
// calls out (delegates, write handlers) with that mutex held, and no strong reference to a
// central is dropped while it is held (a central's destructor takes it).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "qzble/platform/bluetooth/CentralManager.hpp"
#include "qzble/platform/simulated/SimulatedPeripheral.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"

namespace qzble::async {
class SerialQueue;
}

namespace qzble::platform::detail {

struct DeviceRecord {
    UUID identifier;
    std::optional<std::string> name;
    SimulatedAdvertisement advertisement;
    bool advertising = true;
    std::vector<SimulatedService> services;
    bool present = true;

    SimulatedReply connectReply;
    SimulatedReply cancelReply;
    SimulatedReply serviceDiscoveryReply;
    std::map<BluetoothUUID, SimulatedReply> characteristicDiscoveryReplies;
    std::map<BluetoothUUID, SimulatedReply> notifyReplies;
    std::map<BluetoothUUID, SimulatedReply> writeReplies;

    std::optional<std::size_t> bufferCapacity;
    std::chrono::nanoseconds drainInterval{0};

    std::shared_ptr<const std::function<void(const SimulatedWrite&)>> writeHandler;
    std::vector<SimulatedWrite> writes;
    std::size_t droppedWrites = 0;
};

class SimCentral;

/// A central's object for one device.
class SimPeripheral final : public Peripheral, public std::enable_shared_from_this<SimPeripheral> {
  public:
    SimPeripheral(std::shared_ptr<Air> air, std::weak_ptr<SimCentral> central,
                  std::shared_ptr<DeviceRecord> record);

    const UUID& identifier() const override { return identifier_; }
    std::optional<std::string> name() const override;
    PeripheralState state() const override;
    std::shared_ptr<PeripheralDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<PeripheralDelegate> delegate) override;
    std::optional<std::vector<std::shared_ptr<Service>>> services() const override;
    void discoverServices(const std::optional<std::vector<BluetoothUUID>>& serviceUUIDs) override;
    void discoverCharacteristics(const std::optional<std::vector<BluetoothUUID>>& characteristicUUIDs,
                                 const std::shared_ptr<Service>& service) override;
    void setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& characteristic) override;
    void writeValue(const Bytes& data, const std::shared_ptr<Characteristic>& characteristic,
                    WriteType type) override;
    bool canSendWriteWithoutResponse() const override;

    // ---- guarded by air->mutex ----
    const std::shared_ptr<Air> air;
    const std::weak_ptr<SimCentral> central;
    std::shared_ptr<DeviceRecord> record;
    PeripheralState linkState = PeripheralState::disconnected;
    /// The radio link exists: the device sees the central and they can exchange data. Drops at
    /// once when the link is lost; the central hears of it later, in queue order.
    bool linkUp = false;
    /// Number of the current (or last) link, see SimulatedWrite::link.
    std::uint64_t link = 0;
    /// A disconnect report is queued for the central.
    bool terminalPending = false;
    /// A connect asked for while the report of the previous link was on its way; it starts then.
    bool reconnectRequested = false;
    /// The central's view of the link: raised when a connect starts, when the central cancels and
    /// when the end of a link is reported. A queued report whose generation is stale does nothing;
    /// reports queued before a loss of the link are still delivered, before the loss.
    std::uint64_t generation = 0;
    std::weak_ptr<PeripheralDelegate> delegateRef;
    std::optional<std::vector<std::shared_ptr<Service>>> discoveredServices;
    std::deque<SimulatedWrite> buffer;
    bool bufferWasFull = false;
    bool drainScheduled = false;

    // Helpers, called with air->mutex held.
    /// The service that holds `characteristic` on this link, if it is one of ours.
    std::shared_ptr<Service> serviceOfLocked(const std::shared_ptr<Characteristic>& characteristic) const;
    std::shared_ptr<Characteristic> subscribedLocked(const BluetoothUUID& characteristic) const;
    /// Ends the link on the device side; writes still in the buffer are lost.
    void dropLinkLocked();
    /// The central side of a finished link.
    void resetLocked();

  private:
    const UUID identifier_;
    void scheduleDrainLocked(const std::shared_ptr<SimCentral>& owner);
};

class SimCentral final : public CentralManager, public std::enable_shared_from_this<SimCentral> {
  public:
    SimCentral(std::shared_ptr<Air> air, std::weak_ptr<CentralManagerDelegate> delegate,
               std::shared_ptr<async::SerialQueue> queue, std::uint64_t index);
    ~SimCentral() override;

    ManagerState state() const override;
    std::shared_ptr<CentralManagerDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) override;
    bool isScanning() const override;
    void scanForPeripherals(bool allowDuplicates) override;
    void stopScan() override;
    std::vector<std::shared_ptr<Peripheral>> retrievePeripherals(
        const std::vector<UUID>& identifiers) override;
    void connect(const std::shared_ptr<Peripheral>& peripheral,
                 const std::optional<ConnectPeripheralOptions>& options) override;
    void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) override;

    const std::shared_ptr<Air> air;
    const std::shared_ptr<async::SerialQueue> queue;
    const std::uint64_t index;

    // ---- guarded by air->mutex ----
    std::weak_ptr<CentralManagerDelegate> delegateRef;
    ManagerState managerState = ManagerState::unknown;
    bool scanning = false;
    bool allowDuplicates = false;
    std::uint64_t scanEpoch = 0;
    std::set<UUID> reported;
    std::map<UUID, std::shared_ptr<SimPeripheral>> peripherals;

    // Helpers, called with air->mutex held.
    std::shared_ptr<SimPeripheral> proxyLocked(const std::shared_ptr<DeviceRecord>& record);
    /// Our object behind `peripheral`, or null when it belongs to another central.
    std::shared_ptr<SimPeripheral> ownLocked(const std::shared_ptr<Peripheral>& peripheral) const;
    void scheduleDiscoveryLocked(const std::shared_ptr<DeviceRecord>& record);
    /// Starts connecting `peripheral` as its device's script says.
    void startConnectLocked(const std::shared_ptr<SimPeripheral>& peripheral);
    /// Queues the report of `state`; leaving poweredOn ends links and scans on the central side.
    void scheduleStateLocked(ManagerState state);
};

class Air : public std::enable_shared_from_this<Air> {
  public:
    explicit Air(ManagerState power) : power(power) {}

    mutable std::mutex mutex;
    ManagerState power;
    std::map<UUID, std::shared_ptr<DeviceRecord>> devices;
    std::vector<std::weak_ptr<SimCentral>> centrals;
    std::uint64_t centralsCreated = 0;
    std::uint64_t linksEstablished = 0;
    std::vector<RadioCall> calls;

    /// Centrals still alive. The caller keeps the result beyond its lock scope.
    std::vector<std::shared_ptr<SimCentral>> liveCentralsLocked();
    void recordLocked(RadioCall call) { calls.push_back(std::move(call)); }

    /// Queues `job` on `queue`, after `delay` on the installed clock when positive.
    static void post(const std::shared_ptr<async::SerialQueue>& queue, std::chrono::nanoseconds delay,
                     std::function<void()> job);
    /// Ends every link to `record` from the device side; the centrals hear `error`.
    void deviceDisconnectLocked(const std::shared_ptr<DeviceRecord>& record, std::exception_ptr error,
                                std::vector<std::shared_ptr<SimCentral>>& keep);
    /// Reports the end of a link to its central (the queued half of every disconnect).
    static void deliverDisconnect(const std::weak_ptr<SimCentral>& central,
                                  const std::shared_ptr<SimPeripheral>& peripheral, std::uint64_t generation,
                                  std::exception_ptr error);
    /// Hands a write to the device model (outside the lock).
    static void deliverWrite(const std::shared_ptr<const std::function<void(const SimulatedWrite&)>>& handler,
                             const SimulatedWrite& write);
};

}  // namespace qzble::platform::detail
