#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "qzble/support/Bytes.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

class PayCodeChannelHandler;
class QZPayCodeClientOwnerGate;

/// Keeps the one owner of a session's pay-code channel (the public owner or one lease), takes the
/// client-wide owner gate for it and decides every handler call.
///
/// Threading: every operation is a blocking call from any thread. Handler calls run on the
/// caller's thread with no lock held, so other operations run meanwhile; after each call the
/// operation checks again that the session goes on and that it still owns the channel, and gives
/// the gate back whenever it gives up an ownership it took. The session's end may come at any
/// point and wins. Handler calls have no time limit: one that never returns keeps its ownership
/// (and the client's gate) until the session ends or, for the public owner, `disable()` succeeds.
class PayCodeChannelCoordinator {
  public:
    struct Owner {
        struct PublicAPI {
            UUID id;
            friend bool operator==(const PublicAPI&, const PublicAPI&) = default;
        };
        struct Lease {
            UUID id;
            friend bool operator==(const Lease&, const Lease&) = default;
        };
        std::variant<PublicAPI, Lease> value;

        static Owner publicAPI(const UUID& id) { return Owner{PublicAPI{id}}; }
        static Owner lease(const UUID& id) { return Owner{Lease{id}}; }
        template <class Case>
        bool is() const noexcept {
            return std::holds_alternative<Case>(value);
        }
        const UUID& id() const noexcept;
        friend bool operator==(const Owner&, const Owner&) = default;
    };

    PayCodeChannelCoordinator(std::shared_ptr<PayCodeChannelHandler> handler, bool isEnabledByConfiguration,
                              std::shared_ptr<QZPayCodeClientOwnerGate> clientOwnerGate);
    PayCodeChannelCoordinator(const PayCodeChannelCoordinator&) = delete;
    PayCodeChannelCoordinator& operator=(const PayCodeChannelCoordinator&) = delete;

    // The public owner's operations throw `disconnectedDuringCommand` once the session has ended
    // (or when it ends, or the ownership is lost, during the handler call), `unsupported` while
    // switched off, "pay-code channel handler unavailable" without a handler, and the handler's
    // own error unchanged.

    /// Takes the channel (and the client's gate) for the public owner and enables it. "pay-code
    /// channel already in use" while a lease, or another session of the client, owns a channel.
    void enable();
    /// Disables the public owner's channel and gives it up, even when the handler fails.
    void disable();
    /// Writes through the public owner's enabled channel ("channel is not enabled" otherwise).
    void write(const Bytes& data, std::int64_t splitNumber);
    /// `write` for each frame with split number 0; stops at the first failure.
    void writeFrames(const std::vector<Bytes>& frames);

    // The lease operations throw `QZPayCodeChannelLeaseError`, or the handler's own error.

    /// Takes the channel for lease `id`, runs `activate`, then enables the channel.
    void acquireLease(const UUID& id, const std::function<void()>& activate);
    /// Writes the frames with split number 0 while lease `id` owns the enabled channel.
    void writeLeaseFrames(const std::vector<Bytes>& frames, const UUID& id);
    /// Disables the channel and gives it up (also when the handler's disable fails, whose error
    /// is then thrown); nothing when `id` does not own it or the session has ended.
    void releaseLease(const UUID& id);

    /// Ends the channel for good (once): drops the owner, tells the handler when there was one,
    /// and frees the gate. Never throws.
    void handleSessionDisconnected();
    void ensureAvailable() const;

    std::optional<Owner> owner() const;
    bool channelEnabled() const;
    bool sessionDisconnected() const;
    const std::shared_ptr<QZPayCodeClientOwnerGate>& clientOwnerGate() const { return clientOwnerGate_; }

  private:
    void ensureAvailableLocked() const;
    /// Throws the lease error for a session that ended, a missing handler or a lost ownership.
    void checkLeaseLocked(const UUID& id) const;
    /// After a failed or finished operation of `mine`: drops the ownership when it is still
    /// `mine`, marks the channel off only when no one else owns it now, and frees the gate.
    void giveUp(const Owner& mine);

    const std::shared_ptr<PayCodeChannelHandler> handler_;
    const bool isEnabledByConfiguration_;
    const std::shared_ptr<QZPayCodeClientOwnerGate> clientOwnerGate_;
    mutable std::mutex lock_;
    std::optional<Owner> owner_;
    bool channelEnabled_ = false;
    bool sessionDisconnected_ = false;
};

}  // namespace qzble
