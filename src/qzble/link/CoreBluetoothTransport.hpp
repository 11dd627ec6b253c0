#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "qzble/link/BLEAdvertisementParser.hpp"
#include "qzble/link/BLEPacketizer.hpp"
#include "qzble/link/QZBLEOperationScopedSessionTransport.hpp"
#include "qzble/link/QZBLETransport.hpp"
#include "qzble/model/BLEServiceConfiguration.hpp"
#include "qzble/platform/bluetooth/CentralManager.hpp"

namespace qzble {

namespace async {
class SerialQueue;
}

struct ConnectionToken;
class QZBLEEventStream;
class QZBLELogger;

/// The library's Bluetooth LE central: scans, connects peripherals, prepares each one's command
/// channel and hands every connected device over as a transport session.
///
/// All mutable state lives on `queue`, on which the central manager also delivers its callbacks
/// and every peripheral session and command queue runs. Public operations may be called from any
/// task: they submit work to the queue and wait on a continuation, never on the queue.
///
/// Host code reached from the link (the logger, the secondary-channel notify and write-ready
/// handlers) runs on `queue`. A blocking call of the link made there (connect, disconnect,
/// cancelConnection, a command's execute, the peripheral session's operations) could never
/// complete, so it fails at once with `QZBLEError::protocolInvalidMessage` naming the call. Host
/// code that throws is dropped at the call-out (a handler's throw is logged as a warning).
/// Make it with `std::make_shared`.
class CoreBluetoothTransport final : public QZBLEExternalPeripheralTransport,
                                     public QZBLEOperationScopedExternalPeripheralTransport,
                                     public platform::CentralManagerDelegate,
                                     public std::enable_shared_from_this<CoreBluetoothTransport> {
  public:
    /// Creates no central manager: the first scan or connect makes one with
    /// `centralManagerFactory`. Without a factory the transport runs as on a platform without
    /// Bluetooth LE: its central is `unsupported`, so scans and connects fail with
    /// `QZBLEError::bluetoothUnavailable`. `reconnectQuarantine` is accepted for the client's sake
    /// and not used.
    CoreBluetoothTransport(BLEServiceConfiguration serviceConfiguration,
                           BLEAdvertisementParser advertisementParser, BLEPacketizer packetizer,
                           std::shared_ptr<QZBLELogger> logger, std::shared_ptr<QZBLEEventStream> eventStream,
                           std::shared_ptr<async::SerialQueue> queue, double reconnectQuarantine,
                           std::shared_ptr<platform::CentralManagerFactory> centralManagerFactory);
    ~CoreBluetoothTransport() override;
    CoreBluetoothTransport(const CoreBluetoothTransport&) = delete;
    CoreBluetoothTransport& operator=(const CoreBluetoothTransport&) = delete;

    // ---- QZBLETransport ----

    /// A new subscriber of the transport's shared event stream. The transport itself emits only
    /// `connectionStateChanged(idle)` there, whenever the central reports powered on.
    async::AsyncStream<QZBLEEvent> events() override;
    /// A consumer of the transport-wide raw-data stream. The transport never yields to it nor
    /// ends it: each connection's notifications travel on its own transport session.
    async::AsyncStream<Bytes> rawDataStream() override;
    /// Starts one scan request. The stream fails with `scanInProgress` while another is open, with
    /// the power or permission error when Bluetooth is unusable, and with `scanTimedOut` when the
    /// time-out runs out; it ends normally after `stopScan()`. Ending the stream from the consumer
    /// side stops this request (and never a later one).
    async::AsyncStream<QZBLEDevice> scan(const QZScanOptions& options) override;
    void stopScan() override;
    std::shared_ptr<BLECommandExecutor> connect(const QZBLEDevice& device,
                                                const QZConnectOptions& options) override;
    void disconnect(const QZBLEDevice& device) override;
    /// Always fails with `QZBLEError::unsupported()`.
    std::shared_ptr<BLECommandExecutor> executor(const std::string& serviceUUID,
                                                 const std::string& writeCharUUID,
                                                 const std::string& notifyCharUUID) override;

    // ---- session transports ----

    QZBLETransportSession connectSession(const QZBLEDevice& device, const QZConnectOptions& options) override;
    QZBLETransportSession connectSessionExternal(const QZExternalPeripheral& peripheral,
                                                 const QZConnectOptions& options) override;
    QZBLETransportSession connectSession(
        const QZBLEDevice& device, const QZConnectOptions& options,
        const std::shared_ptr<TransportConnectionOperation>& operation) override;
    QZBLETransportSession connectSessionExternal(
        const QZExternalPeripheral& peripheral, const QZConnectOptions& options,
        const std::shared_ptr<TransportConnectionOperation>& operation) override;
    void cancelConnection(const UUID& operationID, const UUID& deviceID) override;
    void disconnect(const ConnectionToken& token) override;

    /// The options of the platform connect: transport bridging unless the caller turned it off,
    /// in which case no options at all.
    static std::optional<platform::ConnectPeripheralOptions> connectOptionsDictionary(
        const std::optional<QZConnectOptions>& options);

    // ---- central manager delegate (called on `queue`) ----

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

  private:
    // Records, the central and the steps that work on them; defined with the sources.
    struct State;
    const std::unique_ptr<State> state_;
};

}  // namespace qzble
