#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qzble/platform/bluetooth/CentralManager.hpp"
#include "qzble/platform/simulated/SimulatedPeripheral.hpp"

namespace qzble::platform {

/// One request a central made of the simulated radio, in the order they were made.
struct RadioCall {
    enum class Kind {
        scanForPeripherals,
        stopScan,
        retrievePeripherals,
        connect,
        cancelPeripheralConnection,
        discoverServices,
        discoverCharacteristics,
        setNotifyValue,
        writeValue,
    };

    Kind kind = Kind::scanForPeripherals;
    /// Which central made it: 1 for the first the radio created, 2 for the next, ...
    std::uint64_t central = 0;
    std::optional<UUID> peripheral;
    bool allowDuplicates = false;                            // scanForPeripherals
    std::vector<UUID> identifiers;                           // retrievePeripherals
    std::optional<ConnectPeripheralOptions> connectOptions;  // connect
    std::optional<std::vector<BluetoothUUID>> uuids;         // discoverServices / discoverCharacteristics
    std::optional<BluetoothUUID> service;                    // discoverCharacteristics
    std::optional<BluetoothUUID> characteristic;             // setNotifyValue / writeValue
    bool enabled = false;                                    // setNotifyValue
    Bytes data;                                              // writeValue
    WriteType writeType = WriteType::withoutResponse;        // writeValue
};

/// A virtual air, and the factory of the centrals on it: a host without a real radio (tests, the
/// demo) hands it to the client as `QZBLEConfig::centralManagerFactory`. Tests and the demo set the
/// power state, put simulated devices on the air (see `SimulatedPeripheral` for their scripts)
/// and read back what the centrals asked for. Every answer reaches a central as a job on its
/// queue; delays go through the installed async clock, so under a manual clock nothing happens
/// before the test advances time.
///
/// Leaving poweredOn drops every link and scan silently (each central only hears the new state);
/// a central that is destroyed drops its links too.
class SimulatedRadio final : public CentralManagerFactory {
  public:
    explicit SimulatedRadio(ManagerState power = ManagerState::poweredOn);
    ~SimulatedRadio() override;

    static std::shared_ptr<SimulatedRadio> make(ManagerState power = ManagerState::poweredOn) {
        return std::make_shared<SimulatedRadio>(power);
    }

    /// A new central on this air. Unless the power state is `unknown`, it hears the current state
    /// through `centralManagerDidUpdateState` right after creation.
    std::shared_ptr<CentralManager> makeCentralManager(std::weak_ptr<CentralManagerDelegate> delegate,
                                                       std::shared_ptr<async::SerialQueue> queue) override;

    ManagerState powerState() const;
    /// Every central hears the new state, also when it repeats the old one.
    void setPowerState(ManagerState state);

    /// Puts a device on the air. Throws std::invalid_argument when one with the same identifier
    /// is present. Scanning centrals see it advertise at once when it advertises.
    std::shared_ptr<SimulatedPeripheral> addPeripheral(SimulatedPeripheralConfig config);
    /// Takes a device off the air: its links end with `SimulatedErrors::connectionTimeout()`,
    /// pending connects to it never complete and centrals can no longer retrieve it.
    void removePeripheral(const UUID& identifier);
    std::shared_ptr<SimulatedPeripheral> peripheral(const UUID& identifier) const;

    std::vector<RadioCall> calls() const;
    /// The calls of one kind, in order.
    std::vector<RadioCall> calls(RadioCall::Kind kind) const;
    void clearCalls();

    /// Centrals created so far, and those still alive.
    std::uint64_t centralsCreated() const;
    std::size_t liveCentralCount() const;

  private:
    std::shared_ptr<detail::Air> air_;
};

}  // namespace qzble::platform
