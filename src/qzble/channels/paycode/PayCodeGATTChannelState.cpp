/*
 * Holds the receive side of a pay-code channel. Frames are decoded under the lock, and each
 * completed payload is queued together with the callback of the owner it was completed for. The
 * first thread to queue a payload while no one is delivering drains the queue outside the lock;
 * other threads only enqueue. Removing the owner clears the queue, then waits on a condition
 * variable until the callback already running on another thread returns. Started and finished
 * delivery counters tell the waiter when that callback has returned.
 */
#include "qzble/channels/paycode/PayCodeGATTChannelState.hpp"

#include <utility>

#include "qzble/model/QZBLEError.hpp"

namespace qzble {

void PayCodeGATTChannelState::handleInboundFrame(ByteView frame) {
    {
        std::lock_guard guard(lock_);
        if (disconnected_ || !onPayload_) {
            // The reset drops any half-assembled payload, so frames that arrive with no owner
            // cannot join a later owner's payload.
            codec_.reset();
            return;
        }
        auto payload = codec_.decode(frame);
        if (!payload) return;
        // The callback is queued with the payload, so the payload goes to the owner it was
        // completed for; a removal empties the queue instead.
        pending_.push_back({onPayload_, std::move(*payload)});
        // Another thread is already delivering and will take this payload in order.
        if (delivering_) return;
        delivering_ = true;
        deliverer_ = std::this_thread::get_id();
    }
    deliverPending();
}

void PayCodeGATTChannelState::deliverPending() {
    for (;;) {
        Delivery next;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty()) {
                delivering_ = false;
                deliverer_ = {};
                return;
            }
            next = std::move(pending_.front());
            pending_.pop_front();
            // The count is raised under the lock, so a removal that reads it knows this callback
            // has started.
            ++startedDeliveries_;
        }
        try {
            next.onPayload(next.payload);
        } catch (...) {
            // The host's callback failing changes nothing here; the next payload still goes out.
        }
        next = {};  // the host's callback goes before the removal waiting for it returns
        {
            std::lock_guard guard(lock_);
            // A waiting removal returns only once this count reaches the started count it read.
            ++finishedDeliveries_;
        }
        deliveryFinished_.notify_all();
    }
}

void PayCodeGATTChannelState::waitForRunningDeliveryLocked(std::unique_lock<std::mutex>& guard) {
    // The callback itself may remove its owner: it is not waited for.
    if (!delivering_ || deliverer_ == std::this_thread::get_id()) return;
    // For example, while the third callback runs, started is 3 and the waiter returns once
    // finished reaches 3; the queue was cleared before the wait, so no later callback for this
    // owner can start.
    const std::uint64_t running = startedDeliveries_;
    ++removalsWaiting_;
    deliveryFinished_.wait(guard, [&] { return finishedDeliveries_ >= running; });
    --removalsWaiting_;
}

std::vector<Bytes> PayCodeGATTChannelState::encodePayload(ByteView payload) const {
    {
        std::lock_guard guard(lock_);
        if (disconnected_) throw QZBLEError::disconnectedDuringCommand();
    }
    return PayCodeGATTFrameCodec::encode(payload);
}

void PayCodeGATTChannelState::clearOwnerLocked() {
    ownerID_.reset();
    onPayload_ = nullptr;
    onDisconnect_ = nullptr;
    codec_.reset();
    pending_.clear();
}

void PayCodeGATTChannelState::installOwner(const UUID& id, PayloadCallback onPayload) {
    std::lock_guard guard(lock_);
    if (disconnected_) return;
    // Clearing first drops the earlier owner's queued payloads and the decoder's partial state
    // before the new owner is set.
    clearOwnerLocked();
    ownerID_ = id;
    onPayload_ = std::move(onPayload);
}

bool PayCodeGATTChannelState::setDisconnectHandler(const UUID& id, DisconnectCallback onDisconnect) {
    std::lock_guard guard(lock_);
    if (disconnected_ || ownerID_ != id) return false;
    onDisconnect_ = std::move(onDisconnect);
    return true;
}

void PayCodeGATTChannelState::clearOwner(const UUID& id) {
    std::unique_lock guard(lock_);
    if (ownerID_ != id) return;
    clearOwnerLocked();
    waitForRunningDeliveryLocked(guard);
}

PayCodeGATTChannelState::DisconnectCallback PayCodeGATTChannelState::markDisconnected() {
    std::unique_lock guard(lock_);
    if (disconnected_) return nullptr;
    disconnected_ = true;
    // The disconnect callback is taken out before clearOwnerLocked drops it, and it is handed back
    // so the caller runs it outside the lock.
    auto callback = std::exchange(onDisconnect_, nullptr);
    clearOwnerLocked();
    waitForRunningDeliveryLocked(guard);
    return callback;
}

bool PayCodeGATTChannelState::isDisconnected() const {
    std::lock_guard guard(lock_);
    return disconnected_;
}

std::optional<UUID> PayCodeGATTChannelState::ownerID() const {
    std::lock_guard guard(lock_);
    return ownerID_;
}

std::size_t PayCodeGATTChannelState::removalsWaiting() const {
    std::lock_guard guard(lock_);
    return removalsWaiting_;
}

PayCodeGATTFrameCodec PayCodeGATTChannelState::codec() const {
    std::lock_guard guard(lock_);
    return codec_;
}

}  // namespace qzble
