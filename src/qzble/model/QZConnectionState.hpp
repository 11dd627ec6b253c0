/*
 * Models where one device connection stands as a closed set of cases held in a std::variant. The
 * cases run from idle through scanning, connecting, service discovery, pairing, initialization and
 * ready, and on to reconnecting, disconnecting, disconnected or failed. Some cases carry the
 * session ID they belong to; Disconnected adds a reason, and Failed adds an error with an optional
 * session. Values are built from a case directly or through the static factories, and read back
 * with is, get_if or the derived queries. Equality compares the held case and its fields.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

/// Why a link ended.
enum class QZDisconnectReason : std::uint8_t {
    manual,
    peripheralDisconnected,
    bluetoothPoweredOff,
    timeout,
    // The reason a Disconnected gets when it is built without one.
    unknown
};

/// Whether an attempt is a first connection or a reconnection.
enum class QZConnectionPurpose : std::uint8_t { firstConnect, reconnect };

/// The case name, as written into log lines ("firstConnect", "reconnect").
std::string_view toString(QZConnectionPurpose purpose);

/// Where a device connection stands.
struct QZConnectionState {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Scanning {
        friend bool operator==(const Scanning&, const Scanning&) = default;
    };
    struct Connecting {
        QZBLESessionID sessionID;
        friend bool operator==(const Connecting&, const Connecting&) = default;
    };
    // Carries no session, so sessionID() returns nothing while the state is in this case.
    struct Connected {
        friend bool operator==(const Connected&, const Connected&) = default;
    };
    struct DiscoveringServices {
        friend bool operator==(const DiscoveringServices&, const DiscoveringServices&) = default;
    };
    struct ServicesReady {
        QZBLESessionID sessionID;
        friend bool operator==(const ServicesReady&, const ServicesReady&) = default;
    };
    struct Pairing {
        friend bool operator==(const Pairing&, const Pairing&) = default;
    };
    struct Initializing {
        QZBLESessionID sessionID;
        friend bool operator==(const Initializing&, const Initializing&) = default;
    };
    struct Ready {
        QZBLESessionID sessionID;
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    struct Reconnecting {
        friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
    };
    struct Disconnecting {
        QZBLESessionID sessionID;
        friend bool operator==(const Disconnecting&, const Disconnecting&) = default;
    };
    struct Disconnected {
        QZBLESessionID sessionID;
        // Defaults to unknown, so a Disconnected built from a session alone still reports a
        // reason.
        QZDisconnectReason reason = QZDisconnectReason::unknown;
        friend bool operator==(const Disconnected&, const Disconnected&) = default;
    };
    struct Failed {
        // May be absent, and sessionID() then returns nothing for this case as well.
        std::optional<QZBLESessionID> sessionID;
        QZBLEError error;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    using Value =
        std::variant<Idle, Scanning, Connecting, Connected, DiscoveringServices, ServicesReady, Pairing,
                     Initializing, Ready, Reconnecting, Disconnecting, Disconnected, Failed>;

    // Public, so callers may also visit the variant directly; the factories and queries below work
    // over it.
    Value value;

    // Holds Idle, because std::variant value-initializes its first alternative.
    QZConnectionState() = default;
    /// From one case: `QZConnectionState state = QZConnectionState::Ready{id};`.
    // clang-format off
    template <class Case>
        requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::remove_cvref_t<Case>, Value>) &&
                 (!std::is_same_v<std::remove_cvref_t<Case>, QZConnectionState>)
    QZConnectionState(Case&& state) : value(std::forward<Case>(state)) {}
    // clang-format on

    static QZConnectionState idle() { return Idle{}; }
    static QZConnectionState scanning() { return Scanning{}; }
    // Each session-carrying factory takes the ID by value and moves it into the case.
    static QZConnectionState connecting(QZBLESessionID sessionID) { return Connecting{std::move(sessionID)}; }
    static QZConnectionState connected() { return Connected{}; }
    static QZConnectionState discoveringServices() { return DiscoveringServices{}; }
    static QZConnectionState servicesReady(QZBLESessionID sessionID) {
        return ServicesReady{std::move(sessionID)};
    }
    static QZConnectionState pairing() { return Pairing{}; }
    static QZConnectionState initializing(QZBLESessionID sessionID) {
        return Initializing{std::move(sessionID)};
    }
    static QZConnectionState ready(QZBLESessionID sessionID) { return Ready{std::move(sessionID)}; }
    static QZConnectionState reconnecting() { return Reconnecting{}; }
    static QZConnectionState disconnecting(QZBLESessionID sessionID) {
        return Disconnecting{std::move(sessionID)};
    }
    // The only factory that sets a disconnect reason; disconnectReason() reads it back.
    static QZConnectionState disconnected(QZBLESessionID sessionID, QZDisconnectReason reason) {
        return Disconnected{std::move(sessionID), reason};
    }
    // Accepts an absent session, unlike the other session-carrying factories.
    static QZConnectionState failed(std::optional<QZBLESessionID> sessionID, QZBLEError error) {
        return Failed{std::move(sessionID), std::move(error)};
    }

    // Checks the held alternative by exact type: for a state from ready(id), is<Ready>() is true
    // and is<Connected>() is false.
    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value);
    }
    // Returns a pointer into this object's variant, or null when another case is held. The pointer
    // is usable only while this state lives and holds that case.
    template <class Case>
    const Case* get_if() const noexcept {
        return std::get_if<Case>(&value);
    }

    /// The session of `connecting`, `servicesReady`, `initializing`, `ready`, `disconnecting` and
    /// `disconnected`, the optional one of `failed`; absent for the other states.
    std::optional<QZBLESessionID> sessionID() const;
    /// `reconnect` only for `reconnecting`.
    QZConnectionPurpose connectionPurposeOrDefault() const noexcept;
    /// The reason of `disconnected`; absent for every other state.
    std::optional<QZDisconnectReason> disconnectReason() const noexcept;

    // Copying, moving, destroying and comparing the variant is compiled once, in the .cpp, rather
    // than in every file that handles the type.
    QZConnectionState(const QZConnectionState&);
    QZConnectionState(QZConnectionState&&) noexcept;
    QZConnectionState& operator=(const QZConnectionState&);
    QZConnectionState& operator=(QZConnectionState&&) noexcept;
    ~QZConnectionState();

    // Defined out of line. Two states are equal only when they hold the same case with equal
    // fields.
    friend bool operator==(const QZConnectionState&, const QZConnectionState&);
};

}  // namespace qzble
