#pragma once

#include <memory>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/link/QZBLETransportSession.hpp"
#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;
struct QZBLEEvent;
struct QZScanOptions;
struct QZConnectOptions;
class QZExternalPeripheral;

/// The Bluetooth transport the client drives. A host may supply its own; it implements this at
/// least. Every operation that may fail throws `QZBLEError`.
class QZBLETransport {
  public:
    virtual ~QZBLETransport() = default;

    /// A stream of the transport's events; the client reads it as the event stream of a
    /// connection made through plain `connect`. Each call hands out a consumer end of its own.
    virtual async::AsyncStream<QZBLEEvent> events() = 0;
    /// A stream of the transport's raw notifications; the client reads it as the raw data of a
    /// connection made through plain `connect`. Each call hands out a consumer end of its own.
    virtual async::AsyncStream<Bytes> rawDataStream() = 0;

    /// Starts one scan. The stream ends normally after `stopScan()` and with the error when the
    /// scan fails or times out.
    virtual async::AsyncStream<QZBLEDevice> scan(const QZScanOptions& options) = 0;
    /// Stops the running scan and ends its stream normally.
    virtual void stopScan() = 0;
    /// Connects and returns only the command executor of the connection.
    virtual std::shared_ptr<BLECommandExecutor> connect(const QZBLEDevice& device,
                                                        const QZConnectOptions& options) = 0;
    /// Ends the device's connection; does not fail.
    virtual void disconnect(const QZBLEDevice& device) = 0;
    /// An executor over another pair of characteristics. The library never calls it.
    virtual std::shared_ptr<BLECommandExecutor> executor(const std::string& serviceUUID,
                                                         const std::string& writeCharUUID,
                                                         const std::string& notifyCharUUID) = 0;
};

/// A transport that hands over a whole transport session for a connected device.
class QZBLESessionTransport : public QZBLETransport {
  public:
    virtual QZBLETransportSession connectSession(const QZBLEDevice& device,
                                                 const QZConnectOptions& options) = 0;
};

/// A session transport that can also connect a peripheral the host already holds.
class QZBLEExternalPeripheralTransport : public QZBLESessionTransport {
  public:
    virtual QZBLETransportSession connectSessionExternal(const QZExternalPeripheral& peripheral,
                                                         const QZConnectOptions& options) = 0;
};

// The scan stream's code is compiled once, in QZBLETransport.cpp.
namespace async {
extern template class AsyncStream<QZBLEDevice>;
}  // namespace async

}  // namespace qzble
