/*
 * Joins a session's pay-code coordinator, which decides ownership and every handler call, with its
 * receive-side state, which decodes inbound frames and delivers payloads. The public owner's
 * operations go straight to the coordinator, and inbound frames go straight to the state. A lease
 * ties the two together: the state holds its callbacks, the coordinator holds its ownership, and
 * the lease's send and close closures capture shared pointers to both, so both stay alive as long
 * as the lease does.
 */
#include "qzble/channels/paycode/PayCodeChannelService.hpp"

#include <utility>

#include "qzble/channels/paycode/PayCodeChannelCoordinator.hpp"
#include "qzble/channels/paycode/PayCodeGATTChannelState.hpp"
#include "qzble/channels/paycode/QZPayCodeChannelLease.hpp"
#include "qzble/channels/paycode/QZPayCodeChannelLeaseError.hpp"
#include "qzble/channels/paycode/QZPayCodeClientOwnerGate.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

// Each service built this way gets a gate of its own, so it competes for ownership with no other
// session.
PayCodeChannelService::PayCodeChannelService(std::shared_ptr<PayCodeChannelHandler> handler,
                                             bool isEnabledByConfiguration)
    : PayCodeChannelService(std::move(handler), isEnabledByConfiguration,
                            std::make_shared<QZPayCodeClientOwnerGate>()) {}

PayCodeChannelService::PayCodeChannelService(std::shared_ptr<PayCodeChannelHandler> handler,
                                             bool isEnabledByConfiguration,
                                             std::shared_ptr<QZPayCodeClientOwnerGate> clientOwnerGate)
    : isEnabledByConfiguration_(isEnabledByConfiguration),
      coordinator_(std::make_shared<PayCodeChannelCoordinator>(std::move(handler), isEnabledByConfiguration,
                                                               std::move(clientOwnerGate))),
      gattState_(std::make_shared<PayCodeGATTChannelState>()) {}

const std::shared_ptr<QZPayCodeClientOwnerGate>& PayCodeChannelService::clientOwnerGate() const {
    return coordinator_->clientOwnerGate();
}

void PayCodeChannelService::enable() {
    coordinator_->enable();
}

void PayCodeChannelService::disable() {
    coordinator_->disable();
}

void PayCodeChannelService::write(const Bytes& data, std::int64_t splitNumber) {
    coordinator_->write(data, splitNumber);
}

void PayCodeChannelService::writeBytes(const Bytes& bytes, std::int64_t splitNum) {
    coordinator_->write(bytes, splitNum);
}

void PayCodeChannelService::receive(const Bytes& frame) {
    gattState_->handleInboundFrame(frame);
}

// Encoding runs before any write, so a disconnected session or an overlong payload throws before
// the first frame reaches the handler.
void PayCodeChannelService::sendPayload(const Bytes& payload) {
    coordinator_->writeFrames(gattState_->encodePayload(payload));
}

std::shared_ptr<QZPayCodeChannelLease> PayCodeChannelService::acquireSessionLease(
    std::function<void(const Bytes&)> onPayload, std::function<void()> onDisconnect) {
    // A fresh random id for each lease keeps the gate, the coordinator and the state from taking
    // it for an earlier lease.
    const UUID id = UUID::random();
    auto state = gattState_;
    auto coordinator = coordinator_;
    try {
        // The payload callback is installed in the coordinator's activate step, after the channel
        // is taken and before it is enabled, so payloads completed once the channel is enabled
        // already find their owner; on any failure the state's owner is cleared, and no callback
        // of a failed lease stays behind.
        coordinator->acquireLease(id, [&] { state->installOwner(id, std::move(onPayload)); });
    } catch (...) {
        state->clearOwner(id);
        throw;
    }
    if (!state->setDisconnectHandler(id, std::move(onDisconnect))) {
        // The session ended meanwhile: the callbacks are gone, so the lease must not stand.
        try {
            // The release's own error is swallowed, and the caller hears sessionDisconnected
            // instead.
            coordinator->releaseLease(id);
        } catch (...) {
        }
        state->clearOwner(id);
        throw QZPayCodeChannelLeaseError::sessionDisconnected();
    }
    return std::make_shared<QZPayCodeChannelLease>(std::make_shared<QZPayCodeChannelLeaseState>(
        [state, coordinator, id](const Bytes& payload) {
            coordinator->writeLeaseFrames(state->encodePayload(payload), id);
        },
        [state, coordinator, id] {
            // Clearing the state's owner first waits for a payload callback running on another
            // thread, so nothing reaches the lease after close; only then does the coordinator
            // disable the channel and give it up.
            state->clearOwner(id);
            coordinator->releaseLease(id);
        }));
}

}  // namespace qzble
