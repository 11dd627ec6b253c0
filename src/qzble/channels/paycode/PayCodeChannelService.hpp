#pragma once

#include <functional>
#include <memory>

#include "qzble/support/Bytes.hpp"

namespace qzble {

class PayCodeChannelHandler;
class PayCodeGATTChannelState;
class PayCodeChannelCoordinator;
class QZPayCodeClientOwnerGate;
class QZPayCodeChannelLease;

/// A session's pay-code side channel: the public owner's operations, the session's inbound
/// frames, and leases. Every operation blocks and throws as `PayCodeChannelCoordinator` and
/// `QZPayCodeChannelLease` describe; payload contents are never logged.
class PayCodeChannelService {
  public:
    /// A service with a client owner gate of its own.
    PayCodeChannelService(std::shared_ptr<PayCodeChannelHandler> handler, bool isEnabledByConfiguration);
    /// The session's form: the gate is the client's (a new one when none is given).
    PayCodeChannelService(std::shared_ptr<PayCodeChannelHandler> handler, bool isEnabledByConfiguration,
                          std::shared_ptr<QZPayCodeClientOwnerGate> clientOwnerGate);

    void enable();
    void disable();
    /// `splitNumber` reaches the handler unchanged.
    void write(const Bytes& data, std::int64_t splitNumber);
    /// The same as `write`.
    void writeBytes(const Bytes& bytes, std::int64_t splitNum);
    /// Offers one reassembled inbound frame to the channel; never throws.
    void receive(const Bytes& frame);
    /// Encodes the payload and writes its frames through the public owner's channel.
    void sendPayload(const Bytes& payload);
    /// Takes the channel for one party. `onPayload` gets each payload the device completes while
    /// the lease is open (one at a time, on the thread that delivered its last frame, never under
    /// a lock); `onDisconnect` runs once when the session ends with the lease open. Throws
    /// `QZPayCodeChannelLeaseError` or the handler's error.
    std::shared_ptr<QZPayCodeChannelLease> acquireSessionLease(std::function<void(const Bytes&)> onPayload,
                                                               std::function<void()> onDisconnect);

    const std::shared_ptr<PayCodeChannelCoordinator>& coordinator() const { return coordinator_; }
    const std::shared_ptr<PayCodeGATTChannelState>& gattState() const { return gattState_; }
    const std::shared_ptr<PayCodeGATTChannelState>& state() const { return gattState_; }
    const std::shared_ptr<QZPayCodeClientOwnerGate>& clientOwnerGate() const;
    bool isEnabledByConfiguration() const { return isEnabledByConfiguration_; }

  private:
    bool isEnabledByConfiguration_;
    std::shared_ptr<PayCodeChannelCoordinator> coordinator_;
    std::shared_ptr<PayCodeGATTChannelState> gattState_;
};

}  // namespace qzble
