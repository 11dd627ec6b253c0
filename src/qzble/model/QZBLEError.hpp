#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qzble/model/QZMediaControlEvent.hpp"

namespace qzble {

/// The public error codes. Text raw values are the capitalised case names; the numbers are grouped
/// by stage (10xx preflight, 11xx scan, 12xx connection, 13xx command, 14xx transfer,
/// 15xx authentication, 16xx vendor, 17xx cancellation and closing).
enum class QZBLEErrorCode : std::uint8_t {
    permissionDenied,
    bluetoothUnavailable,
    scanTimeout,
    scanInProgress,
    deviceNotFound,
    connectionFailed,
    connectTimeout,
    serviceNotFound,
    writeFailed,
    notifyFailed,
    commandTimeout,
    protocolInvalid,
    deviceRejected,
    pairingRequired,
    previousRequestUnresolved,
    transferFailed,
    deviceAuthFailed,
    vendorFailed,
    cancelled,
    clientClosed,
};

std::string_view toString(QZBLEErrorCode code);
/// Exact, case-sensitive match of the raw texts ("ConnectTimeout", not "connectTimeout").
std::optional<QZBLEErrorCode> QZBLEErrorCodeFromString(std::string_view text);
std::int64_t numericCode(QZBLEErrorCode code);

/// The stage of a connection at which an error arose.
enum class QZBLEConnectionFailureStage : std::uint8_t {
    scan,
    preflight,
    gattConnect,
    serviceDiscovery,
    notify,
    pairing,
    protocolHandshake,
    deviceAuthentication,
    unknown,
};

std::string_view toString(QZBLEConnectionFailureStage stage);
std::optional<QZBLEConnectionFailureStage> QZBLEConnectionFailureStageFromString(std::string_view text);

/// The one error type of the library. Each value is one case (`kind()`) with that case's payload.
/// Build values with the static functions named after the cases, e.g.
/// `QZBLEError::commandTimedOut(0x12)`, `QZBLEError::cancelledMessage("connection cancelled")`,
/// `QZBLEError::notConnected()`. The short message constructors (`cancelled("...")`,
/// `bluetoothUnavailable("...")`, ...) always give the message case, while the same names without
/// an argument give the payload-free case.
class QZBLEError : public std::exception {
  public:
    enum class Kind : std::uint8_t {
        commandTimedOut,
        permissionDeniedMessage,
        bluetoothUnavailableMessage,
        scanTimeoutMessage,
        deviceNotFoundMessage,
        connectionFailedMessage,
        connectTimeoutMessage,
        serviceNotFoundMessage,
        writeFailedMessage,
        notifyFailedMessage,
        commandTimeoutMessage,
        protocolInvalidMessage,
        deviceRejectedMessage,
        previousRequestUnresolved,
        mediaControlFailed,
        transferFailedMessage,
        deviceAuthFailedMessage,
        vendorFailedMessage,
        cancelledMessage,
        bluetoothUnavailable,
        scanTimedOut,
        scanInProgress,
        connectTimedOut,
        pairingRequired,
        serviceDiscoveryFailed,
        characteristicDiscoveryFailed,
        notifySetupFailed,
        writeFailed,
        disconnectedDuringCommand,
        connectionSuperseded,
        reconnectCoolingDown,
        invalidAdvertisement,
        invalidResponse,
        deviceNotFound,
        notConnected,
        unsupported,
        clientClosed,
    };

    /// The domain under which hosts that only see a generic platform error find these errors.
    static constexpr std::string_view errorDomain = "QZBLECore.QZBLEError";

    // Cases with a payload.
    static QZBLEError commandTimedOut(std::optional<std::uint8_t> command = std::nullopt);
    static QZBLEError permissionDeniedMessage(std::string message);
    static QZBLEError bluetoothUnavailableMessage(std::string message);
    static QZBLEError scanTimeoutMessage(std::string message);
    static QZBLEError deviceNotFoundMessage(std::string message);
    static QZBLEError connectionFailedMessage(std::string message);
    static QZBLEError connectTimeoutMessage(std::string message);
    static QZBLEError serviceNotFoundMessage(std::string message);
    static QZBLEError writeFailedMessage(std::string message);
    static QZBLEError notifyFailedMessage(std::string message);
    static QZBLEError commandTimeoutMessage(std::string message);
    static QZBLEError protocolInvalidMessage(std::string message);
    static QZBLEError deviceRejectedMessage(std::string message);
    static QZBLEError previousRequestUnresolved(QZMediaControlType type, QZMediaControlAction action);
    static QZBLEError mediaControlFailed(QZMediaControlType type, QZMediaControlAction action,
                                         QZMediaControlFailureReason reason, std::int64_t rawReason);
    static QZBLEError transferFailedMessage(std::string message);
    static QZBLEError deviceAuthFailedMessage(std::string message);
    static QZBLEError vendorFailedMessage(std::string message);
    static QZBLEError cancelledMessage(std::string message);

    // Payload-free cases.
    static QZBLEError bluetoothUnavailable() { return QZBLEError(Kind::bluetoothUnavailable); }
    static QZBLEError scanTimedOut() { return QZBLEError(Kind::scanTimedOut); }
    static QZBLEError scanInProgress() { return QZBLEError(Kind::scanInProgress); }
    static QZBLEError connectTimedOut() { return QZBLEError(Kind::connectTimedOut); }
    static QZBLEError pairingRequired() { return QZBLEError(Kind::pairingRequired); }
    static QZBLEError serviceDiscoveryFailed() { return QZBLEError(Kind::serviceDiscoveryFailed); }
    static QZBLEError characteristicDiscoveryFailed() {
        return QZBLEError(Kind::characteristicDiscoveryFailed);
    }
    static QZBLEError notifySetupFailed() { return QZBLEError(Kind::notifySetupFailed); }
    static QZBLEError writeFailed() { return QZBLEError(Kind::writeFailed); }
    static QZBLEError disconnectedDuringCommand() { return QZBLEError(Kind::disconnectedDuringCommand); }
    static QZBLEError connectionSuperseded() { return QZBLEError(Kind::connectionSuperseded); }
    static QZBLEError reconnectCoolingDown() { return QZBLEError(Kind::reconnectCoolingDown); }
    static QZBLEError invalidAdvertisement() { return QZBLEError(Kind::invalidAdvertisement); }
    static QZBLEError invalidResponse() { return QZBLEError(Kind::invalidResponse); }
    static QZBLEError deviceNotFound() { return QZBLEError(Kind::deviceNotFound); }
    static QZBLEError notConnected() { return QZBLEError(Kind::notConnected); }
    static QZBLEError unsupported() { return QZBLEError(Kind::unsupported); }
    static QZBLEError clientClosed() { return QZBLEError(Kind::clientClosed); }

    // Short message constructors; each gives the matching `...Message` case.
    static QZBLEError permissionDenied(std::string message);
    static QZBLEError bluetoothUnavailable(std::string message);
    static QZBLEError scanTimeout(std::string message);
    static QZBLEError deviceNotFound(std::string message);
    static QZBLEError connectionFailed(std::string message);
    static QZBLEError connectTimeout(std::string message);
    static QZBLEError serviceNotFound(std::string message);
    static QZBLEError writeFailed(std::string message);
    static QZBLEError notifyFailed(std::string message);
    static QZBLEError commandTimeout(std::string message);
    static QZBLEError protocolInvalid(std::string message);
    static QZBLEError deviceRejected(std::string message);
    static QZBLEError transferFailed(std::string message);
    static QZBLEError deviceAuthFailed(std::string message);
    static QZBLEError vendorFailed(std::string message);
    static QZBLEError cancelled(std::string message);

    Kind kind() const noexcept { return kind_; }
    /// True for the cases whose names end in Message.
    bool hasMessage() const noexcept;
    /// The text of a message case; empty for every other case.
    const std::string& message() const noexcept { return message_; }
    /// The command byte of `commandTimedOut`; absent for that case without a byte and for every other case.
    std::optional<std::uint8_t> command() const noexcept { return command_; }
    /// The media-control payload of `previousRequestUnresolved` and `mediaControlFailed`.
    std::optional<QZMediaControlType> type() const noexcept { return type_; }
    std::optional<QZMediaControlAction> action() const noexcept { return action_; }
    /// The reason and raw reason of `mediaControlFailed`.
    std::optional<QZMediaControlFailureReason> reason() const noexcept { return reason_; }
    std::optional<std::int64_t> rawReason() const noexcept { return rawReason_; }

    QZBLEErrorCode code() const noexcept;
    std::int64_t numericCode() const noexcept { return qzble::numericCode(code()); }
    QZBLEConnectionFailureStage failureStage() const noexcept;
    bool isRetryable() const noexcept;

    /// Platform error bridging: the numeric code, and user information that is always empty.
    std::int64_t errorCode() const noexcept { return numericCode(); }
    std::map<std::string, std::string> errorUserInfo() const { return {}; }

    /// The message text for message cases; the case name (with its payload) otherwise.
    const char* what() const noexcept override { return description_.c_str(); }

    /// Same case with equal payloads.
    friend bool operator==(const QZBLEError& lhs, const QZBLEError& rhs) noexcept;

  private:
    explicit QZBLEError(Kind kind);

    Kind kind_;
    std::string message_;
    std::optional<std::uint8_t> command_;
    std::optional<QZMediaControlType> type_;
    std::optional<QZMediaControlAction> action_;
    std::optional<QZMediaControlFailureReason> reason_;
    std::optional<std::int64_t> rawReason_;
    std::string description_;
};

/// The case name as written in code, e.g. "connectTimedOut".
std::string_view toString(QZBLEError::Kind kind);

}  // namespace qzble
