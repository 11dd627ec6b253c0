#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "qzble/support/UUID.hpp"

namespace qzble {

/// Identity and state of one connect operation. The client creates it and may cancel it from any
/// task; the transport claims admission and ends it on its queue. Every read and write of the
/// state happens under the object's own lock; `id` and `generation` never change.
class TransportConnectionOperation {
  public:
    /// Where the operation stands.
    struct State {
        /// The operation runs; `admissionClaimed` once the transport has started the platform connect.
        struct Active {
            bool admissionClaimed = false;
            friend bool operator==(const Active&, const Active&) = default;
        };
        /// The caller gave up; the transport refuses or unwinds the connect.
        struct Cancelled {
            friend bool operator==(const Cancelled&, const Cancelled&) = default;
        };
        /// The connect ended, with a session or an error.
        struct Terminal {
            friend bool operator==(const Terminal&, const Terminal&) = default;
        };

        std::variant<Active, Cancelled, Terminal> value;

        static State active(bool admissionClaimed) { return State{Active{admissionClaimed}}; }
        static State cancelled() { return State{Cancelled{}}; }
        static State terminal() { return State{Terminal{}}; }

        bool isActive() const { return std::holds_alternative<Active>(value); }
        bool isCancelled() const { return std::holds_alternative<Cancelled>(value); }
        bool isTerminal() const { return std::holds_alternative<Terminal>(value); }
        const Active* getIfActive() const { return std::get_if<Active>(&value); }

        friend bool operator==(const State&, const State&) = default;
    };

    /// A new operation starts `active` with admission not yet claimed. `generation` is the
    /// client's attempt generation (the floor of the connection's generation); the transport's
    /// own operations have none.
    explicit TransportConnectionOperation(UUID id = UUID::random(),
                                          std::optional<std::uint64_t> generation = std::nullopt)
        : id(id), generation(generation) {}

    static std::shared_ptr<TransportConnectionOperation> make(
        std::optional<std::uint64_t> generation = std::nullopt) {
        return std::make_shared<TransportConnectionOperation>(UUID::random(), generation);
    }

    TransportConnectionOperation(const TransportConnectionOperation&) = delete;
    TransportConnectionOperation& operator=(const TransportConnectionOperation&) = delete;

    const UUID id;
    const std::optional<std::uint64_t> generation;

    /// The current state, read under the lock.
    State state() const;
    /// An active operation becomes cancelled; a cancelled or terminal one stays as it is. True
    /// when this call moved it, so a canceller knows in one step whether it had already ended.
    bool markCancelled();
    /// The operation becomes terminal, whatever it was.
    void markTerminal();
    /// Claims admission once: true only for the move from active-unclaimed to active-claimed.
    bool claimAdmission();

    /// Operations are the same when their identities are.
    friend bool operator==(const TransportConnectionOperation& lhs, const TransportConnectionOperation& rhs) {
        return lhs.id == rhs.id;
    }

  private:
    mutable std::mutex mutex_;
    State state_ = State::active(false);
};

}  // namespace qzble

template <>
struct std::hash<qzble::TransportConnectionOperation> {
    std::size_t operator()(const qzble::TransportConnectionOperation& operation) const noexcept {
        return std::hash<qzble::UUID>{}(operation.id);
    }
};
