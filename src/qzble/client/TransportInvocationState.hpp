#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "qzble/async/Continuation.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

/// One connect's place in the queue of the transport completion fence. Shared by the connect, the
/// fence and whoever cancels the connect; the fence compares waiters by `id` alone. The flag may
/// be set from any thread (a task cancellation handler, a canceller) without entering the fence.
class TransportFenceWaiter {
  public:
    explicit TransportFenceWaiter(UUID operationID) : id(UUID::random()), operationID(operationID) {}
    TransportFenceWaiter(const TransportFenceWaiter&) = delete;
    TransportFenceWaiter& operator=(const TransportFenceWaiter&) = delete;

    const UUID id;
    /// The connect attempt that owns this waiter.
    const UUID operationID;

    bool isCancelled() const;
    /// Sets the flag for good.
    void markCancelled();

  private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
};

/// One-shot completion of a transport cleanup. Whoever did not claim the cleanup waits on it, so
/// that the fence and gate leases are released only once the cleanup has finished.
class TransportCleanupCompletion {
  public:
    TransportCleanupCompletion() = default;
    TransportCleanupCompletion(const TransportCleanupCompletion&) = delete;
    TransportCleanupCompletion& operator=(const TransportCleanupCompletion&) = delete;

    /// Returns once `finish()` has run (at once when it already has). Never fails.
    void wait();
    /// Finishes once and wakes every waiter in registration order; later calls do nothing.
    void finish();
    bool isFinished() const;
    /// For diagnostics: parked waiters.
    std::size_t waiterCount() const;

  private:
    mutable std::mutex mutex_;
    bool isFinished_ = false;
    std::vector<async::Continuation<>> waiters_;
};

/// How far one pending connect has got with the transport, so that the connect task and a
/// canceller on another task agree on who undoes each step: a connect still at the fence is
/// withdrawn by the canceller; the cleanup of a connect that entered the transport is claimed by
/// exactly one side and the other waits for its completion.
///
/// Every operation takes the lock only to decide; nothing is called, resumed or awaited under it.
/// Lock order: this record's lock before its waiter's lock, never the reverse.
class TransportInvocationState {
  public:
    struct Pending {
        friend bool operator==(const Pending&, const Pending&) = default;
    };
    struct WaitingForFence {
        friend bool operator==(const WaitingForFence&, const WaitingForFence&) = default;
    };
    struct HoldingFence {
        friend bool operator==(const HoldingFence&, const HoldingFence&) = default;
    };
    struct Entered {
        friend bool operator==(const Entered&, const Entered&) = default;
    };
    struct CancelledBeforeEntry {
        friend bool operator==(const CancelledBeforeEntry&, const CancelledBeforeEntry&) = default;
    };
    struct TransportTerminal {
        friend bool operator==(const TransportTerminal&, const TransportTerminal&) = default;
    };
    struct TransportCleanupClaimed {
        std::shared_ptr<TransportCleanupCompletion> completion;
        friend bool operator==(const TransportCleanupClaimed&, const TransportCleanupClaimed&) = default;
    };
    using State = std::variant<Pending, WaitingForFence, HoldingFence, Entered, CancelledBeforeEntry,
                               TransportTerminal, TransportCleanupClaimed>;

    /// What a canceller must do next.
    struct CancelOutcome {
        /// Withdraw this waiter from the fence.
        struct WithdrawFenceWaiter {
            std::shared_ptr<TransportFenceWaiter> waiter;
        };
        /// End the transport side, then finish the completion.
        struct CleanUpTransport {
            std::shared_ptr<TransportCleanupCompletion> completion;
        };
        struct None {};
        std::variant<WithdrawFenceWaiter, CleanUpTransport, None> value = None{};

        template <class Case>
        bool is() const {
            return std::holds_alternative<Case>(value);
        }
        template <class Case>
        const Case* get_if() const {
            return std::get_if<Case>(&value);
        }
    };

    /// What the connect task must do about a connection it can no longer use.
    struct CleanupClaim {
        /// Run the cleanup, then finish the completion.
        struct Claimed {
            std::shared_ptr<TransportCleanupCompletion> completion;
        };
        /// Someone else runs it: wait for the completion.
        struct AlreadyClaimed {
            std::shared_ptr<TransportCleanupCompletion> completion;
        };
        struct None {};
        std::variant<Claimed, AlreadyClaimed, None> value = None{};

        template <class Case>
        bool is() const {
            return std::holds_alternative<Case>(value);
        }
        template <class Case>
        const Case* get_if() const {
            return std::get_if<Case>(&value);
        }
    };

    /// With an operation ID the connect goes through the fence and gets a waiter; without one it
    /// does not (the transport scopes its own operations).
    explicit TransportInvocationState(std::optional<UUID> operationID);
    TransportInvocationState(const TransportInvocationState&) = delete;
    TransportInvocationState& operator=(const TransportInvocationState&) = delete;

    static std::shared_ptr<TransportInvocationState> make(std::optional<UUID> operationID) {
        return std::make_shared<TransportInvocationState>(operationID);
    }

    const std::shared_ptr<TransportFenceWaiter>& fenceWaiter() const { return fenceWaiter_; }
    State state() const;

    /// Pending with a waiter: now waiting at the fence; hands out the waiter. Otherwise none.
    std::shared_ptr<TransportFenceWaiter> beginWaitingForFence();
    /// Waiting at the fence: now holding it. False when a cancel came first.
    bool markFenceAcquired();
    /// Pending or holding the fence: now inside the transport. False otherwise.
    bool enter();
    /// Inside the transport: the transport call failed and no cleanup is owed. Returns the
    /// completion of a cleanup already claimed by a canceller (wait for it), else none.
    std::shared_ptr<TransportCleanupCompletion> markTransportTerminal();
    /// Inside the transport: the caller takes on the cleanup.
    CleanupClaim claimTransportCleanup();
    /// Stops the connect wherever it stands; see `CancelOutcome`.
    CancelOutcome cancel();

  private:
    const std::shared_ptr<TransportFenceWaiter> fenceWaiter_;
    mutable std::mutex mutex_;
    State state_ = Pending{};
};

}  // namespace qzble
