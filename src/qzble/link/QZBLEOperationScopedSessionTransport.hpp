#pragma once

#include <memory>

#include "qzble/link/QZBLETransportSession.hpp"
#include "qzble/link/TransportConnectionOperation.hpp"
#include "qzble/model/ConnectionToken.hpp"
#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

struct QZConnectOptions;
class QZExternalPeripheral;

/// Connects under the caller's operation, so that the caller can cancel exactly that connect and
/// end exactly one connection. The library's transport offers it; the client prefers it.
class QZBLEOperationScopedSessionTransport {
  public:
    virtual ~QZBLEOperationScopedSessionTransport() = default;

    /// As a plain session connect, but under `operation`: the caller may cancel it, and the
    /// token's generation is at least the operation's.
    virtual QZBLETransportSession connectSession(
        const QZBLEDevice& device, const QZConnectOptions& options,
        const std::shared_ptr<TransportConnectionOperation>& operation) = 0;
    /// Cancels the connect of that operation for that device; returns once the transport has
    /// finished cancelling. Does not fail.
    virtual void cancelConnection(const UUID& operationID, const UUID& deviceID) = 0;
    /// Ends exactly the connection named by the token, leaving a newer connection of the same
    /// device alone. Does not fail.
    virtual void disconnect(const ConnectionToken& token) = 0;
};

/// The operation-scoped contract for peripherals the host already holds.
class QZBLEOperationScopedExternalPeripheralTransport : public QZBLEOperationScopedSessionTransport {
  public:
    virtual QZBLETransportSession connectSessionExternal(
        const QZExternalPeripheral& peripheral, const QZConnectOptions& options,
        const std::shared_ptr<TransportConnectionOperation>& operation) = 0;
};

}  // namespace qzble
