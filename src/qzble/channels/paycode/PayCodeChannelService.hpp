#pragma once

#include <memory>

#include "qzble/support/Bytes.hpp"

namespace qzble {

class PayCodeChannelHandler;
class PayCodeGATTChannelState;
class PayCodeChannelCoordinator;
class QZPayCodeClientOwnerGate;

/// A session's pay-code side channel: its receiving state and its coordinator. Owner leases and
/// the public operations are not built yet.
class PayCodeChannelService {
  public:
    PayCodeChannelService(std::shared_ptr<PayCodeChannelHandler> handler, bool isEnabledByConfiguration,
                          std::shared_ptr<QZPayCodeClientOwnerGate> clientOwnerGate);

    /// Offers one reassembled inbound frame to the channel.
    void receive(const Bytes& frame);

    const std::shared_ptr<PayCodeGATTChannelState>& state() const { return state_; }
    const std::shared_ptr<PayCodeChannelCoordinator>& coordinator() const { return coordinator_; }
    const std::shared_ptr<QZPayCodeClientOwnerGate>& clientOwnerGate() const { return clientOwnerGate_; }
    bool isEnabledByConfiguration() const { return isEnabledByConfiguration_; }

  private:
    std::shared_ptr<PayCodeChannelHandler> handler_;
    bool isEnabledByConfiguration_;
    std::shared_ptr<QZPayCodeClientOwnerGate> clientOwnerGate_;
    std::shared_ptr<PayCodeGATTChannelState> state_;
    std::shared_ptr<PayCodeChannelCoordinator> coordinator_;
};

}  // namespace qzble
