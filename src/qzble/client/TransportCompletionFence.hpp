#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "qzble/async/Continuation.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

class TransportFenceWaiter;

/// The handle of a fence permit or a legacy gate entry: releasing it runs its release action
/// exactly once, however many callers release it concurrently. Dropping it unreleased keeps the
/// permit held.
class TransportCompletionLease {
  public:
    /// May block until the release is done; never throws.
    using ReleaseAction = std::function<void()>;

    explicit TransportCompletionLease(ReleaseAction releaseAction)
        : releaseAction_(std::move(releaseAction)) {}
    TransportCompletionLease(const TransportCompletionLease&) = delete;
    TransportCompletionLease& operator=(const TransportCompletionLease&) = delete;

    static std::shared_ptr<TransportCompletionLease> make(ReleaseAction releaseAction) {
        return std::make_shared<TransportCompletionLease>(std::move(releaseAction));
    }

    /// One lease over a connect's leases (fence permit, then gate entry): releasing it releases
    /// them from the last to the first.
    static std::shared_ptr<TransportCompletionLease> combining(
        std::vector<std::shared_ptr<TransportCompletionLease>> leases);

    /// Runs the release action the first time, outside the lock; later calls return at once.
    void release();

  private:
    std::mutex mutex_;
    ReleaseAction releaseAction_;
};

/// Releases `leases` from the last to the first, each finished before the next starts, so a gate
/// entry taken after a fence permit is left before the permit is given up.
void releaseTransportCompletionLeases(const std::vector<std::shared_ptr<TransportCompletionLease>>& leases);

/// Serialises the use of a transport per device: at most one permit per peripheral identifier;
/// later connects wait in arrival order until the holder's lease is released or the holder is
/// cancelled. Used only for transports that do not scope their own connect operations.
///
/// Any thread may call anything. The lock guards the two maps and is never held while a waiter
/// is resumed; a waiter's own lock is taken inside it, never the other way round.
class TransportCompletionFence : public std::enable_shared_from_this<TransportCompletionFence> {
  public:
    using Lease = std::shared_ptr<TransportCompletionLease>;

    static std::shared_ptr<TransportCompletionFence> make() {
        return std::shared_ptr<TransportCompletionFence>(new TransportCompletionFence());
    }
    TransportCompletionFence(const TransportCompletionFence&) = delete;
    TransportCompletionFence& operator=(const TransportCompletionFence&) = delete;

    /// Blocks until the device's permit is granted to `waiter` and returns its lease. Throws
    /// `QZBLEError::cancelledMessage("connection cancelled")` when the waiter is cancelled before
    /// the grant: already on entry, withdrawn while queued, or found cancelled at its turn. Cancelling
    /// the calling task marks the waiter and withdraws it from a new task; the handler never blocks.
    Lease acquire(const UUID& deviceID, const std::shared_ptr<TransportFenceWaiter>& waiter);
    /// Marks the waiter cancelled; takes its permit away (handing the device on) or withdraws it
    /// from the queue (failing its `acquire`).
    void cancel(const UUID& deviceID, const std::shared_ptr<TransportFenceWaiter>& waiter);
    /// Gives the device up when `permitID` is still its permit; otherwise nothing.
    void release(const UUID& deviceID, const UUID& permitID);

    /// For diagnostics: the waiter holding the device's permit, and the queue length.
    std::optional<UUID> permitHolder(const UUID& deviceID) const;
    std::size_t queuedWaiterCount(const UUID& deviceID) const;

  private:
    TransportCompletionFence() = default;

    struct ActivePermit {
        std::shared_ptr<TransportFenceWaiter> waiter;
        UUID permitID;
    };
    struct Waiter {
        std::shared_ptr<TransportFenceWaiter> token;
        async::Continuation<Lease> continuation;
    };
    /// A resumption decided under the lock and carried out after it.
    struct Resumption {
        async::Continuation<Lease> continuation;
        Lease lease;  // null: resume with "connection cancelled"
    };

    Lease makeLease(const UUID& deviceID, const UUID& permitID);
    /// Hands the device to its first live waiter; cancelled ones are failed on the way.
    void resumeNextWaiter(const UUID& deviceID, std::vector<Resumption>& resumptions);
    static void perform(std::vector<Resumption>& resumptions);

    mutable std::mutex mutex_;
    std::map<UUID, ActivePermit> activePermitByDeviceID_;
    std::map<UUID, std::deque<Waiter>> waitersByDeviceID_;
};

}  // namespace qzble
