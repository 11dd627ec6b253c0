#include "qzble/channels/paycode/PayCodeChannelService.hpp"

#include <utility>

#include "qzble/channels/paycode/PayCodeChannelCoordinator.hpp"
#include "qzble/channels/paycode/PayCodeGATTChannelState.hpp"

namespace qzble {

PayCodeChannelService::PayCodeChannelService(std::shared_ptr<PayCodeChannelHandler> handler,
                                             bool isEnabledByConfiguration,
                                             std::shared_ptr<QZPayCodeClientOwnerGate> clientOwnerGate)
    : handler_(std::move(handler)),
      isEnabledByConfiguration_(isEnabledByConfiguration),
      clientOwnerGate_(std::move(clientOwnerGate)),
      state_(std::make_shared<PayCodeGATTChannelState>()),
      coordinator_(std::make_shared<PayCodeChannelCoordinator>()) {}

void PayCodeChannelService::receive(const Bytes& frame) {
    state_->receive(frame);
}

}  // namespace qzble
