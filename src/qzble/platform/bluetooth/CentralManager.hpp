#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzble/platform/bluetooth/ManagerState.hpp"
#include "qzble/platform/bluetooth/Peripheral.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble::async {
class SerialQueue;
}

namespace qzble::platform {

/// The parts of one advertisement that the library reads.
struct AdvertisementData {
    std::optional<std::string> localName;
    std::optional<Bytes> manufacturerData;

    friend bool operator==(const AdvertisementData&, const AdvertisementData&) = default;
};

/// Options of a connect request. Passing no options at all and passing options are different
/// requests to the platform.
struct ConnectPeripheralOptions {
    bool enableTransportBridging = false;

    friend bool operator==(const ConnectPeripheralOptions&, const ConnectPeripheralOptions&) = default;
};

class CentralManager;

/// Receives the events of one central manager, always on the queue the manager was created with.
/// Every method does nothing by default.
class CentralManagerDelegate {
  public:
    virtual ~CentralManagerDelegate() = default;

    /// The central's `state()` changed (or was reported again); read it from `central`.
    virtual void centralManagerDidUpdateState(CentralManager& central);
    virtual void centralManagerDidDiscover(CentralManager& central,
                                           const std::shared_ptr<Peripheral>& peripheral,
                                           const AdvertisementData& advertisementData, std::int64_t rssi);
    virtual void centralManagerDidConnect(CentralManager& central,
                                          const std::shared_ptr<Peripheral>& peripheral);
    virtual void centralManagerDidFailToConnect(CentralManager& central,
                                                const std::shared_ptr<Peripheral>& peripheral,
                                                std::exception_ptr error);
    /// The link ended: on request (`error` null) or by itself (`error` says why, when known).
    virtual void centralManagerDidDisconnectPeripheral(CentralManager& central,
                                                       const std::shared_ptr<Peripheral>& peripheral,
                                                       std::exception_ptr error);
};

/// The phone's Bluetooth LE central role. A new manager reports `unknown` until its first state
/// arrives through `centralManagerDidUpdateState`. Calls are made from the manager's queue;
/// requests that need Bluetooth while it is not powered on are ignored, as the platform does.
class CentralManager {
  public:
    virtual ~CentralManager() = default;

    virtual ManagerState state() const = 0;
    virtual std::shared_ptr<CentralManagerDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) = 0;

    virtual bool isScanning() const = 0;
    /// Scans for every advertising peripheral (no service filter). Without duplicates each
    /// peripheral is reported once per scan.
    virtual void scanForPeripherals(bool allowDuplicates) = 0;
    virtual void stopScan() = 0;
    /// The peripherals known to the system among `identifiers`, in that order; unknown ones are
    /// left out.
    virtual std::vector<std::shared_ptr<Peripheral>> retrievePeripherals(
        const std::vector<UUID>& identifiers) = 0;
    /// Starts a connection that never times out by itself; it ends in `centralManagerDidConnect`
    /// or `centralManagerDidFailToConnect`, or is withdrawn by `cancelPeripheralConnection`.
    virtual void connect(const std::shared_ptr<Peripheral>& peripheral,
                         const std::optional<ConnectPeripheralOptions>& options) = 0;
    /// Ends a connection or a pending connect; reported by `centralManagerDidDisconnectPeripheral`.
    virtual void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) = 0;
};

/// Makes central managers: the platform's constructor. A host hands one to the client (through
/// its configuration) or to a transport; there is no process-wide default.
class CentralManagerFactory {
  public:
    virtual ~CentralManagerFactory() = default;
    /// A new central manager with its delegate (held weakly) and the queue on which it delivers
    /// every callback.
    virtual std::shared_ptr<CentralManager> makeCentralManager(std::weak_ptr<CentralManagerDelegate> delegate,
                                                               std::shared_ptr<async::SerialQueue> queue) = 0;
};

/// The central of a platform without Bluetooth LE: `unsupported` from the start and for good, so it
/// never reports a state change, and it ignores every request.
std::shared_ptr<CentralManager> makeUnsupportedCentralManager();

}  // namespace qzble::platform
