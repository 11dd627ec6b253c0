/*
 * Grants the pay-code channel to one owner at a time, either the public API or a lease named by
 * its id. The same id is also claimed in a client owner gate, which is passed in or created here.
 * Each operation checks state under the lock, calls the handler without the lock, then rechecks
 * that the session is still up and the owner unchanged; a failure undoes the claim through giveUp.
 * Writes go through only while the matching owner holds an enabled channel. Once the session has
 * ended, every owner is dropped and later enable and lease calls throw.
 */
#include "qzble/channels/paycode/PayCodeChannelCoordinator.hpp"

#include <exception>
#include <utility>

#include "qzble/channels/PayCodeChannelHandler.hpp"
#include "qzble/channels/paycode/QZPayCodeChannelLeaseError.hpp"
#include "qzble/channels/paycode/QZPayCodeClientOwnerGate.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {

namespace {

QZBLEError alreadyInUse() {
    return QZBLEError::vendorFailedMessage("pay-code channel already in use");
}

}  // namespace

const UUID& PayCodeChannelCoordinator::Owner::id() const noexcept {
    return std::visit([](const auto& owner) -> const UUID& { return owner.id; }, value);
}

// Without a gate passed in, a gate of its own is made, so the gate calls below never see null.
PayCodeChannelCoordinator::PayCodeChannelCoordinator(
    std::shared_ptr<PayCodeChannelHandler> handler, bool isEnabledByConfiguration,
    std::shared_ptr<QZPayCodeClientOwnerGate> clientOwnerGate)
    : handler_(std::move(handler)),
      isEnabledByConfiguration_(isEnabledByConfiguration),
      clientOwnerGate_(clientOwnerGate ? std::move(clientOwnerGate)
                                       : std::make_shared<QZPayCodeClientOwnerGate>()) {}

void PayCodeChannelCoordinator::ensureAvailableLocked() const {
    if (sessionDisconnected_) throw QZBLEError::disconnectedDuringCommand();
    if (!isEnabledByConfiguration_) throw QZBLEError::unsupported();
    if (!handler_) throw QZBLEError::vendorFailedMessage("pay-code channel handler unavailable");
}

void PayCodeChannelCoordinator::ensureAvailable() const {
    std::lock_guard guard(lock_);
    ensureAvailableLocked();
}

// The gate claim under mine's id is always returned, even when the owner slot has since passed to
// someone else.
void PayCodeChannelCoordinator::giveUp(const Owner& mine) {
    {
        std::lock_guard guard(lock_);
        if (owner_ == mine) owner_.reset();
        // A channel that someone else took meanwhile stays theirs, and so does its state.
        if (!owner_) channelEnabled_ = false;
    }
    clientOwnerGate_->release(mine.id());
}

// ---- the public owner -------------------------------------------------------------------------

void PayCodeChannelCoordinator::enable() {
    {
        std::lock_guard guard(lock_);
        ensureAvailableLocked();
        // A second enable by the public owner returns without a second handler call.
        if (owner_ && owner_->is<Owner::PublicAPI>()) return;
        if (owner_) throw alreadyInUse();
    }
    // A fresh id for each enable keeps each public claim distinct, in the gate and in the owner
    // comparisons that follow.
    const auto mine = Owner::publicAPI(UUID::random());
    try {
        clientOwnerGate_->acquire(mine.id());
    } catch (const QZPayCodeChannelLeaseError&) {
        throw alreadyInUse();
    }
    {
        std::unique_lock guard(lock_);
        // The session may have ended, or another owner may have taken the slot, since the first
        // check. Both cases are reported as disconnected, after the gate claim is returned outside
        // the lock.
        if (sessionDisconnected_ || owner_) {
            guard.unlock();
            clientOwnerGate_->release(mine.id());
            throw QZBLEError::disconnectedDuringCommand();
        }
        owner_ = mine;
    }
    try {
        // Any failure, the handler's included, gives up the claim before rethrowing; the recheck
        // catches a disconnect or takeover during the call.
        handler_->enable();
        std::lock_guard guard(lock_);
        ensureAvailableLocked();
        if (owner_ != mine) throw QZBLEError::disconnectedDuringCommand();
        channelEnabled_ = true;
    } catch (...) {
        giveUp(mine);
        throw;
    }
}

void PayCodeChannelCoordinator::disable() {
    std::optional<Owner> mine;
    {
        std::lock_guard guard(lock_);
        ensureAvailableLocked();
        if (!owner_) return;
        // A lease's channel cannot be switched off through the public API.
        if (owner_->is<Owner::Lease>()) throw alreadyInUse();
        mine = owner_;
    }
    try {
        handler_->disable();
        std::lock_guard guard(lock_);
        ensureAvailableLocked();
        if (owner_ != mine) throw QZBLEError::disconnectedDuringCommand();
    } catch (...) {
        giveUp(*mine);
        throw;
    }
    // Success also gives up ownership, which leaves the slot free for a lease.
    giveUp(*mine);
}

void PayCodeChannelCoordinator::write(const Bytes& data, std::int64_t splitNumber) {
    {
        std::lock_guard guard(lock_);
        ensureAvailableLocked();
        // A lease's channel is refused here too; lease holders write through writeLeaseFrames.
        if (!owner_ || !owner_->is<Owner::PublicAPI>() || !channelEnabled_) {
            throw QZBLEError::vendorFailedMessage("channel is not enabled");
        }
    }
    handler_->write(data, splitNumber);
    std::lock_guard guard(lock_);
    ensureAvailableLocked();
    // The bytes are out; the caller learns that the channel is no longer its own.
    if (!owner_ || !owner_->is<Owner::PublicAPI>()) throw QZBLEError::disconnectedDuringCommand();
}

void PayCodeChannelCoordinator::writeFrames(const std::vector<Bytes>& frames) {
    // Each frame goes as split number 0 and is checked on its own, so a failure partway leaves the
    // earlier frames already sent.
    for (const auto& frame : frames) write(frame, 0);
}

// ---- leases -----------------------------------------------------------------------------------

void PayCodeChannelCoordinator::checkLeaseLocked(const UUID& id) const {
    if (sessionDisconnected_) throw QZPayCodeChannelLeaseError::sessionDisconnected();
    if (!handler_) throw QZPayCodeChannelLeaseError::transportUnavailable();
    if (owner_ != Owner::lease(id)) throw QZPayCodeChannelLeaseError::sessionDisconnected();
}

void PayCodeChannelCoordinator::acquireLease(const UUID& id, const std::function<void()>& activate) {
    // Run twice, before and after the gate, because the gate call runs without the lock.
    auto refuse = [&] {
        if (sessionDisconnected_) throw QZPayCodeChannelLeaseError::sessionDisconnected();
        if (!isEnabledByConfiguration_ || !handler_) throw QZPayCodeChannelLeaseError::transportUnavailable();
        if (owner_) throw QZPayCodeChannelLeaseError::channelInUse();
    };
    {
        std::lock_guard guard(lock_);
        refuse();
    }
    clientOwnerGate_->acquire(id);
    {
        std::unique_lock guard(lock_);
        try {
            refuse();
        } catch (...) {
            guard.unlock();
            clientOwnerGate_->release(id);
            throw;
        }
        owner_ = Owner::lease(id);
    }
    try {
        // activate runs after the slot is taken and before the handler; the recheck after it
        // catches a session that ended meanwhile.
        if (activate) activate();
        {
            std::lock_guard guard(lock_);
            checkLeaseLocked(id);
        }
        // Nobody else can have enabled the channel since this lease took it: always call.
        handler_->enable();
        std::lock_guard guard(lock_);
        checkLeaseLocked(id);
        channelEnabled_ = true;
    } catch (...) {
        giveUp(Owner::lease(id));
        throw;
    }
}

void PayCodeChannelCoordinator::writeLeaseFrames(const std::vector<Bytes>& frames, const UUID& id) {
    {
        std::lock_guard guard(lock_);
        if (sessionDisconnected_) throw QZPayCodeChannelLeaseError::sessionDisconnected();
        if (!isEnabledByConfiguration_ || !handler_) throw QZPayCodeChannelLeaseError::transportUnavailable();
        if (owner_ != Owner::lease(id) || !channelEnabled_)
            throw QZPayCodeChannelLeaseError::sessionDisconnected();
    }
    for (const auto& frame : frames) {
        // Rechecked after each frame, so a lease lost partway stops the remaining frames with an
        // error.
        handler_->write(frame, 0);
        std::lock_guard guard(lock_);
        checkLeaseLocked(id);
    }
}

void PayCodeChannelCoordinator::releaseLease(const UUID& id) {
    bool callDisable = false;
    {
        std::lock_guard guard(lock_);
        // Does nothing after disconnect or for a lease that no longer owns the channel, so a
        // second release is silent.
        if (sessionDisconnected_ || owner_ != Owner::lease(id)) return;
        // Only a lease whose enable finished gets a handler disable call.
        callDisable = channelEnabled_ && handler_;
    }
    std::exception_ptr failure;
    if (callDisable) {
        try {
            handler_->disable();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Ownership is given up even when disable failed; the handler's error is rethrown afterwards.
    giveUp(Owner::lease(id));
    if (failure) std::rethrow_exception(failure);
}

// ---- the session's end ------------------------------------------------------------------------

void PayCodeChannelCoordinator::handleSessionDisconnected() {
    std::optional<UUID> noted;
    {
        std::lock_guard guard(lock_);
        if (sessionDisconnected_) return;
        // Only a held channel leads to the host notice and the gate release below.
        if (owner_) noted = owner_->id();
        sessionDisconnected_ = true;
        owner_.reset();
        channelEnabled_ = false;
    }
    if (!noted) return;
    if (handler_) {
        try {
            handler_->onSessionDisconnected();
        } catch (...) {
            // A host notice that fails must not keep the client's gate.
        }
    }
    // Returns the gate claim of whoever owned the channel when the session ended.
    clientOwnerGate_->release(*noted);
}

std::optional<PayCodeChannelCoordinator::Owner> PayCodeChannelCoordinator::owner() const {
    std::lock_guard guard(lock_);
    return owner_;
}

bool PayCodeChannelCoordinator::channelEnabled() const {
    std::lock_guard guard(lock_);
    return channelEnabled_;
}

bool PayCodeChannelCoordinator::sessionDisconnected() const {
    std::lock_guard guard(lock_);
    return sessionDisconnected_;
}

}  // namespace qzble
