/*
 * Models classic-Bluetooth status and failures as two tagged unions, each a struct wrapping a
 * std::variant with defaulted equality. A case converts implicitly into its wrapper, static
 * factories build each case by name, and is<Case> and get_if<Case> tell which case is held. Four
 * small enums describe the operation, the layer a state comes from, why a layer is unavailable,
 * and how far an operation has progressed; each has text conversions defined in the .cpp.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace qzble {

// Value 0 is query and 1 is connect; the name table in the .cpp follows this order.
enum class QZClassicBluetoothOperation : std::uint8_t { query, connect };

/// The layer a classic-Bluetooth state comes from.
enum class QZClassicBluetoothStatusSource : std::uint8_t {
    // Declaration order is also the order of the .cpp name table, from systemBond at 0 to
    // glassesDeviceProtocol at 4.
    systemBond,
    systemHfp,
    systemA2dp,
    coreDeviceProtocol,
    glassesDeviceProtocol,
};

// Shared by the layer state's and the failure's Unavailable cases.
enum class QZClassicBluetoothAvailabilityReason : std::uint8_t {
    platformRestricted,
    notImplemented,
    notObserved
};

/// In order of progress.
enum class QZClassicBluetoothOperationStage : std::uint8_t {
    // preflight is 0 and completed is 4, so a later stage has the larger underlying value.
    preflight,
    pairing,
    writing,
    waitingDeviceResponse,
    completed,
};

// Each enum has a toString and a FromString partner; toString indexes a table by the enum's value.
std::string_view toString(QZClassicBluetoothOperation value);
std::optional<QZClassicBluetoothOperation> QZClassicBluetoothOperationFromString(std::string_view text);
std::string_view toString(QZClassicBluetoothStatusSource value);
std::optional<QZClassicBluetoothStatusSource> QZClassicBluetoothStatusSourceFromString(std::string_view text);
std::string_view toString(QZClassicBluetoothAvailabilityReason value);
std::optional<QZClassicBluetoothAvailabilityReason> QZClassicBluetoothAvailabilityReasonFromString(
    std::string_view text);
std::string_view toString(QZClassicBluetoothOperationStage value);
std::optional<QZClassicBluetoothOperationStage> QZClassicBluetoothOperationStageFromString(
    std::string_view text);

/// The state of one classic-Bluetooth layer.
struct QZClassicBluetoothLayerState {
    // Both this case and UnknownDeviceStatus keep a raw status byte; Rejected{1} and
    // UnknownDeviceStatus{1} still compare unequal because the case differs.
    struct Rejected {
        std::uint8_t rawStatus = 0;
        friend bool operator==(const Rejected&, const Rejected&) = default;
    };
    struct UnknownDeviceStatus {
        std::uint8_t rawStatus = 0;
        friend bool operator==(const UnknownDeviceStatus&, const UnknownDeviceStatus&) = default;
    };
    // Defaults to notObserved with no detail.
    struct Unavailable {
        QZClassicBluetoothAvailabilityReason reason = QZClassicBluetoothAvailabilityReason::notObserved;
        std::optional<std::string> detail;
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };
    struct Connected {
        friend bool operator==(const Connected&, const Connected&) = default;
    };
    struct Disconnected {
        friend bool operator==(const Disconnected&, const Disconnected&) = default;
    };

    using Value = std::variant<Rejected, UnknownDeviceStatus, Unavailable, Unknown, Connected, Disconnected>;

    // A default-constructed state is Unknown.
    Value value = Unknown{};

    QZClassicBluetoothLayerState() = default;
    // Implicit, so any case converts into a state, which lets the factories return a bare case.
    // The requires clause leaves copies and moves of the state to the implicit copy and move
    // constructors, and accepts no whole Value.
    template <class Case>
    requires std::is_constructible_v<Value, Case&&> &&(!std::is_same_v<std::remove_cvref_t<Case>, Value>)&&(
        !std::is_same_v<std::remove_cvref_t<Case>, QZClassicBluetoothLayerState>)
        QZClassicBluetoothLayerState(Case&& state)
        : value(std::forward<Case>(state)) {}

    static QZClassicBluetoothLayerState rejected(std::uint8_t rawStatus) { return Rejected{rawStatus}; }
    static QZClassicBluetoothLayerState unknownDeviceStatus(std::uint8_t rawStatus) {
        return UnknownDeviceStatus{rawStatus};
    }
    // detail defaults to none, so unavailable(notImplemented) equals Unavailable{notImplemented}.
    static QZClassicBluetoothLayerState unavailable(QZClassicBluetoothAvailabilityReason reason,
                                                    std::optional<std::string> detail = std::nullopt) {
        return Unavailable{reason, std::move(detail)};
    }
    static QZClassicBluetoothLayerState unknown() { return Unknown{}; }
    static QZClassicBluetoothLayerState connected() { return Connected{}; }
    static QZClassicBluetoothLayerState disconnected() { return Disconnected{}; }

    template <class Case>
    bool is() const noexcept {
        // Compiles only for a type that occurs once in Value.
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const noexcept {
        // Null when another case is held; the pointer is valid while this state lives and keeps
        // that case.
        return std::get_if<Case>(&value);
    }

    // Equal only when both hold the same case with equal fields, such as rejected(2) and
    // rejected(2).
    friend bool operator==(const QZClassicBluetoothLayerState&,
                           const QZClassicBluetoothLayerState&) = default;
};

/// Why a classic-Bluetooth operation failed.
struct QZClassicBluetoothOperationFailure {
    struct WriteRejected {
        std::string reason;
        friend bool operator==(const WriteRejected&, const WriteRejected&) = default;
    };
    // Unlike WriteRejected, the reason here may be absent.
    struct WriteFailed {
        std::optional<std::string> reason;
        friend bool operator==(const WriteFailed&, const WriteFailed&) = default;
    };
    struct PairingFailed {
        std::string reason;
        friend bool operator==(const PairingFailed&, const PairingFailed&) = default;
    };
    struct AuthenticationFailed {
        std::string reason;
        friend bool operator==(const AuthenticationFailed&, const AuthenticationFailed&) = default;
    };
    // A separate type from the layer state's Unavailable, with the same fields and defaults.
    struct Unavailable {
        QZClassicBluetoothAvailabilityReason reason = QZClassicBluetoothAvailabilityReason::notObserved;
        std::optional<std::string> detail;
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    // The cases without payloads compare equal to any other instance of the same case.
    struct WriteTimedOut {
        friend bool operator==(const WriteTimedOut&, const WriteTimedOut&) = default;
    };
    struct ResponseTimedOut {
        friend bool operator==(const ResponseTimedOut&, const ResponseTimedOut&) = default;
    };
    struct ProtocolMismatch {
        friend bool operator==(const ProtocolMismatch&, const ProtocolMismatch&) = default;
    };
    struct Disconnected {
        friend bool operator==(const Disconnected&, const Disconnected&) = default;
    };
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };

    using Value = std::variant<WriteRejected, WriteFailed, PairingFailed, AuthenticationFailed, Unavailable,
                               WriteTimedOut, ResponseTimedOut, ProtocolMismatch, Disconnected, Cancelled>;

    // No default initializer: a default-constructed std::variant holds its first alternative, so a
    // default failure is WriteRejected with an empty reason.
    Value value;

    QZClassicBluetoothOperationFailure() = default;
    template <class Case>
    requires std::is_constructible_v<Value, Case&&> &&(!std::is_same_v<std::remove_cvref_t<Case>, Value>)&&(
        !std::is_same_v<std::remove_cvref_t<Case>, QZClassicBluetoothOperationFailure>)
        QZClassicBluetoothOperationFailure(Case&& failure)
        : value(std::forward<Case>(failure)) {}

    static QZClassicBluetoothOperationFailure writeRejected(std::string reason) {
        return WriteRejected{std::move(reason)};
    }
    static QZClassicBluetoothOperationFailure writeFailed(std::optional<std::string> reason = std::nullopt) {
        return WriteFailed{std::move(reason)};
    }
    static QZClassicBluetoothOperationFailure pairingFailed(std::string reason) {
        return PairingFailed{std::move(reason)};
    }
    static QZClassicBluetoothOperationFailure authenticationFailed(std::string reason) {
        return AuthenticationFailed{std::move(reason)};
    }
    static QZClassicBluetoothOperationFailure unavailable(QZClassicBluetoothAvailabilityReason reason,
                                                          std::optional<std::string> detail = std::nullopt) {
        return Unavailable{reason, std::move(detail)};
    }
    static QZClassicBluetoothOperationFailure writeTimedOut() { return WriteTimedOut{}; }
    static QZClassicBluetoothOperationFailure responseTimedOut() { return ResponseTimedOut{}; }
    static QZClassicBluetoothOperationFailure protocolMismatch() { return ProtocolMismatch{}; }
    static QZClassicBluetoothOperationFailure disconnected() { return Disconnected{}; }
    static QZClassicBluetoothOperationFailure cancelled() { return Cancelled{}; }

    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const noexcept {
        return std::get_if<Case>(&value);
    }

    // Compares the variants, so writeFailed() and writeFailed("x") differ by their reason.
    friend bool operator==(const QZClassicBluetoothOperationFailure&,
                           const QZClassicBluetoothOperationFailure&) = default;
};

}  // namespace qzble
