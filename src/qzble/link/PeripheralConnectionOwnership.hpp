#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "qzble/support/UUID.hpp"

namespace qzble {

/// Which connect operation owns one peripheral's link. The platform keeps one link per
/// peripheral, so a link the transport gave up must drain before a new connect starts, and its
/// late callbacks must not be taken for the new connection's. Confined to the transport's queue;
/// no lock.
class PeripheralConnectionOwnership {
  public:
    /// Who holds the peripheral's link.
    struct Phase {
        /// The operation that owns the link, connecting or connected.
        struct Active {
            UUID operationID;
            friend bool operator==(const Active&, const Active&) = default;
        };
        /// A residual link is being taken down; `owner` is the operation that owned it, absent
        /// when it belonged to no operation of this transport.
        struct Draining {
            std::optional<UUID> owner;
            friend bool operator==(const Draining&, const Draining&) = default;
        };
        /// No link is tracked.
        struct Idle {
            friend bool operator==(const Idle&, const Idle&) = default;
        };

        std::variant<Active, Draining, Idle> value = Idle{};

        template <class Case>
        bool is() const {
            return std::holds_alternative<Case>(value);
        }
        template <class Case>
        const Case* get_if() const {
            return std::get_if<Case>(&value);
        }

        friend bool operator==(const Phase&, const Phase&) = default;
    };

    /// The verdict on a new connect.
    struct Admission {
        /// Connect now. This object always leaves `replacing` absent; a caller that finds an
        /// operation there supersedes it.
        struct Activate {
            std::optional<UUID> replacing;
            friend bool operator==(const Activate&, const Activate&) = default;
        };
        /// An existing link must be cancelled first (that of `owner`, or with no owner a link the
        /// platform reports as connecting or disconnecting); the new operation waits.
        struct Drain {
            std::optional<UUID> owner;
            friend bool operator==(const Drain&, const Drain&) = default;
        };
        /// A drain is already under way; the new operation waits for it.
        struct AwaitDrain {
            friend bool operator==(const AwaitDrain&, const AwaitDrain&) = default;
        };

        std::variant<Activate, Drain, AwaitDrain> value;

        template <class Case>
        bool is() const {
            return std::holds_alternative<Case>(value);
        }
        template <class Case>
        const Case* get_if() const {
            return std::get_if<Case>(&value);
        }

        friend bool operator==(const Admission&, const Admission&) = default;
    };

    /// Where a disconnect or failed-connect callback belongs.
    struct TerminalRoute {
        /// The link of this operation ended.
        struct Active {
            UUID operationID;
            friend bool operator==(const Active&, const Active&) = default;
        };
        /// The residual link (of `owner`, if any) is gone; `activate` is the waiting operation
        /// that now owns the peripheral and must be started, if any.
        struct Drained {
            std::optional<UUID> owner;
            std::optional<UUID> activate;
            friend bool operator==(const Drained&, const Drained&) = default;
        };
        /// No link was tracked.
        struct Ignored {
            friend bool operator==(const Ignored&, const Ignored&) = default;
        };

        std::variant<Active, Drained, Ignored> value;

        template <class Case>
        bool is() const {
            return std::holds_alternative<Case>(value);
        }
        template <class Case>
        const Case* get_if() const {
            return std::get_if<Case>(&value);
        }

        friend bool operator==(const TerminalRoute&, const TerminalRoute&) = default;
    };

    /// The answer to an operation giving up.
    enum class AbandonOutcome {
        /// It was the operation waiting for a drain; it waits no longer.
        pendingCleared,
        /// It owned the link; the phase is now draining that link and the caller must issue the drain.
        nowDraining,
        /// Its link is already being drained.
        alreadyDraining,
        /// It neither owns nor waits for this peripheral.
        notInvolved,
    };

    Phase phase;
    /// The connect operation that waits for a drain to finish.
    std::optional<UUID> pendingOperationID;
    /// The transport has already asked the platform to cancel the residual link during the
    /// current drain. Set by the transport, only while draining, just before it cancels.
    bool drainCancellationIssued = false;

    /// Decides on a new connect. `peripheralState` is the platform's raw peripheral state
    /// (0 disconnected, 1 connecting, 2 connected, 3 disconnecting). Returns the verdict and the
    /// operation that was waiting before the call (now displaced), if any. A newer connect always
    /// wins.
    std::pair<Admission, std::optional<UUID>> admit(const UUID& operationID, std::int64_t peripheralState);
    /// Routes the end of the tracked link.
    TerminalRoute routeTerminal();
    /// Stops `operationID` waiting for the drain; the drain itself goes on. False when it was not
    /// the waiting operation of a drain.
    bool cancelPending(const UUID& operationID);
    /// Lets `operationID` give up whatever it holds here.
    AbandonOutcome abandon(const UUID& operationID);
};

}  // namespace qzble
