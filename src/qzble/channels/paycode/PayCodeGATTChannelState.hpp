#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "qzble/channels/paycode/PayCodeGATTFrameCodec.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

/// The receiving side of a session's pay-code channel: the frame decoder's state and the
/// callbacks of the lease that currently owns the channel.
///
/// Threading: every call is one short step under the lock, from any thread. The lease's
/// `onPayload` runs outside the lock, one payload at a time and in the order the payloads were
/// completed; a payload completed for one owner never reaches another. `clearOwner` and
/// `markDisconnected` return only once a payload callback already running on another thread has
/// returned, so an owner hears nothing after its removal and `onDisconnect` (handed back by
/// `markDisconnected()` for the caller to run) comes after its last payload.
class PayCodeGATTChannelState {
  public:
    using PayloadCallback = std::function<void(const Bytes&)>;
    using DisconnectCallback = std::function<void()>;

    /// Decodes one inbound frame while a lease's payload callback is installed; otherwise (and
    /// once disconnected) drops it and resets the decoder.
    void handleInboundFrame(ByteView frame);
    /// The frames of `payload`. Throws `disconnectedDuringCommand` once disconnected, or the
    /// codec's error for a payload over 65535 bytes.
    std::vector<Bytes> encodePayload(ByteView payload) const;
    /// Makes `id` the owner with its payload callback (replacing any earlier owner) and resets the
    /// decoder; nothing once disconnected.
    void installOwner(const UUID& id, PayloadCallback onPayload);
    /// Sets the owner's disconnect callback; false when disconnected or `id` is not the owner.
    bool setDisconnectHandler(const UUID& id, DisconnectCallback onDisconnect);
    /// Removes the owner `id` with its callbacks and resets the decoder; any other id: nothing.
    void clearOwner(const UUID& id);
    /// Once only: marks the channel disconnected, drops the owner and hands back its disconnect
    /// callback for the caller to run (outside any lock). Later calls return nothing.
    DisconnectCallback markDisconnected();

    bool isDisconnected() const;
    std::optional<UUID> ownerID() const;
    PayCodeGATTFrameCodec codec() const;
    /// Removals waiting for a running payload callback to return.
    std::size_t removalsWaiting() const;

  private:
    struct Delivery {
        PayloadCallback onPayload;
        Bytes payload;
    };
    void clearOwnerLocked();
    void deliverPending();
    /// Waits until the callback running now, if any, has returned; at once on its own thread.
    void waitForRunningDeliveryLocked(std::unique_lock<std::mutex>& guard);

    mutable std::mutex lock_;
    PayCodeGATTFrameCodec codec_;
    bool disconnected_ = false;
    std::optional<UUID> ownerID_;
    PayloadCallback onPayload_;
    DisconnectCallback onDisconnect_;
    // Completed payloads of the current owner not yet handed over, and whether a thread is
    // handing them over: the one that finds no one delivering becomes the deliverer.
    std::deque<Delivery> pending_;
    bool delivering_ = false;
    std::thread::id deliverer_;
    std::uint64_t startedDeliveries_ = 0;
    std::uint64_t finishedDeliveries_ = 0;
    std::size_t removalsWaiting_ = 0;
    std::condition_variable deliveryFinished_;
};

}  // namespace qzble
