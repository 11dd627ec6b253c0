#pragma once

#include <memory>

#include "qzble/client/ConnectionAttempt.hpp"
#include "qzble/model/ConnectionToken.hpp"
#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/model/QZConnectionState.hpp"

namespace qzble {

class QZBLESession;
class QZBLEEventStream;
class QZConnectionAttemptCancellation;
class TransportInvocationState;

/// A connection that is not ready yet, kept in the slot store under `pendingSessionToken` with
/// the placeholder session the host sees meanwhile.
struct PendingClientConnection {
    QZBLEDevice device;
    ConnectionToken pendingSessionToken;
    std::shared_ptr<QZBLESession> pendingSession;
    std::shared_ptr<QZBLEEventStream> pendingSessionEventStream;
    ConnectionAttempt attempt;
    QZConnectionPurpose purpose = QZConnectionPurpose::firstConnect;
    std::shared_ptr<QZConnectionAttemptCancellation> cancellation;
    std::shared_ptr<TransportInvocationState> transportInvocation;
    bool usesOperationScopedTransport = false;
};

}  // namespace qzble
