/*
 * Describes the library's errors with two lookup tables. One maps each public code to its raw text
 * and number, and the other maps each case to its name, code, failure stage and whether it carries
 * a message. The accessors code, failureStage and hasMessage read the row for the stored case, and
 * isRetryable decides from the code alone. A compile-time check rejects rows that drift from enum
 * order. The static builders fill the payload and the text what() returns: the message itself for
 * message cases, otherwise the case name followed by any payload.
 */
#include "qzble/model/QZBLEError.hpp"

#include <array>
#include <utility>

#include "qzble/support/EnumNames.hpp"

namespace qzble {

namespace {

// One row of the code table. The number is kept separate from the row position because the numbers
// are not ascending: notifyFailed (1204) follows writeFailed (1301).
struct CodeEntry {
    QZBLEErrorCode code;
    std::string_view text;
    std::int64_t number;
};

// In the order of the enumeration, so that the table can be indexed by the code.
constexpr std::array<CodeEntry, 20> kCodes{{
    {QZBLEErrorCode::permissionDenied, "PermissionDenied", 1001},
    {QZBLEErrorCode::bluetoothUnavailable, "BluetoothUnavailable", 1002},
    {QZBLEErrorCode::scanTimeout, "ScanTimeout", 1101},
    {QZBLEErrorCode::scanInProgress, "ScanInProgress", 1102},
    {QZBLEErrorCode::deviceNotFound, "DeviceNotFound", 1103},
    {QZBLEErrorCode::connectionFailed, "ConnectionFailed", 1201},
    {QZBLEErrorCode::connectTimeout, "ConnectTimeout", 1202},
    {QZBLEErrorCode::serviceNotFound, "ServiceNotFound", 1203},
    {QZBLEErrorCode::writeFailed, "WriteFailed", 1301},
    {QZBLEErrorCode::notifyFailed, "NotifyFailed", 1204},
    {QZBLEErrorCode::commandTimeout, "CommandTimeout", 1302},
    {QZBLEErrorCode::protocolInvalid, "ProtocolInvalid", 1303},
    {QZBLEErrorCode::deviceRejected, "DeviceRejected", 1304},
    {QZBLEErrorCode::pairingRequired, "PairingRequired", 1305},
    {QZBLEErrorCode::previousRequestUnresolved, "PreviousRequestUnresolved", 1306},
    {QZBLEErrorCode::transferFailed, "TransferFailed", 1401},
    {QZBLEErrorCode::deviceAuthFailed, "DeviceAuthFailed", 1501},
    {QZBLEErrorCode::vendorFailed, "VendorFailed", 1601},
    {QZBLEErrorCode::cancelled, "Cancelled", 1701},
    {QZBLEErrorCode::clientClosed, "ClientClosed", 1702},
}};

// Indexed by the stage's enum value, like the code table, but the order check below does not cover
// it. Entries must be kept in enumerator order by hand.
constexpr std::array<std::string_view, 9> kStages{
    "Scan",    "Preflight",         "GattConnect",          "ServiceDiscovery", "Notify",
    "Pairing", "ProtocolHandshake", "DeviceAuthentication", "Unknown",
};

using Code = QZBLEErrorCode;
using Stage = QZBLEConnectionFailureStage;
using Kind = QZBLEError::Kind;

// One row per case. Several cases share a code: mediaControlFailed, disconnectedDuringCommand,
// reconnectCoolingDown and notConnected all report deviceRejected, so code() alone cannot tell
// them apart.
struct CaseEntry {
    Kind kind;
    std::string_view name;
    Code code;
    Stage stage;
    bool hasMessage;
};

// In the order of QZBLEError::Kind, so that the table can be indexed by the case.
constexpr std::array<CaseEntry, 37> kCases{{
    {Kind::commandTimedOut, "commandTimedOut", Code::commandTimeout, Stage::unknown, false},
    {Kind::permissionDeniedMessage, "permissionDeniedMessage", Code::permissionDenied, Stage::preflight,
     true},
    {Kind::bluetoothUnavailableMessage, "bluetoothUnavailableMessage", Code::bluetoothUnavailable,
     Stage::preflight, true},
    {Kind::scanTimeoutMessage, "scanTimeoutMessage", Code::scanTimeout, Stage::scan, true},
    {Kind::deviceNotFoundMessage, "deviceNotFoundMessage", Code::deviceNotFound, Stage::scan, true},
    {Kind::connectionFailedMessage, "connectionFailedMessage", Code::connectionFailed, Stage::gattConnect,
     true},
    {Kind::connectTimeoutMessage, "connectTimeoutMessage", Code::connectTimeout, Stage::unknown, true},
    {Kind::serviceNotFoundMessage, "serviceNotFoundMessage", Code::serviceNotFound, Stage::serviceDiscovery,
     true},
    {Kind::writeFailedMessage, "writeFailedMessage", Code::writeFailed, Stage::unknown, true},
    {Kind::notifyFailedMessage, "notifyFailedMessage", Code::notifyFailed, Stage::notify, true},
    {Kind::commandTimeoutMessage, "commandTimeoutMessage", Code::commandTimeout, Stage::unknown, true},
    {Kind::protocolInvalidMessage, "protocolInvalidMessage", Code::protocolInvalid, Stage::unknown, true},
    {Kind::deviceRejectedMessage, "deviceRejectedMessage", Code::deviceRejected, Stage::unknown, true},
    {Kind::previousRequestUnresolved, "previousRequestUnresolved", Code::previousRequestUnresolved,
     Stage::unknown, false},
    {Kind::mediaControlFailed, "mediaControlFailed", Code::deviceRejected, Stage::unknown, false},
    {Kind::transferFailedMessage, "transferFailedMessage", Code::transferFailed, Stage::unknown, true},
    {Kind::deviceAuthFailedMessage, "deviceAuthFailedMessage", Code::deviceAuthFailed,
     Stage::deviceAuthentication, true},
    {Kind::vendorFailedMessage, "vendorFailedMessage", Code::vendorFailed, Stage::unknown, true},
    {Kind::cancelledMessage, "cancelledMessage", Code::cancelled, Stage::unknown, true},
    {Kind::bluetoothUnavailable, "bluetoothUnavailable", Code::bluetoothUnavailable, Stage::preflight, false},
    {Kind::scanTimedOut, "scanTimedOut", Code::scanTimeout, Stage::scan, false},
    {Kind::scanInProgress, "scanInProgress", Code::scanInProgress, Stage::scan, false},
    {Kind::connectTimedOut, "connectTimedOut", Code::connectTimeout, Stage::gattConnect, false},
    {Kind::pairingRequired, "pairingRequired", Code::pairingRequired, Stage::pairing, false},
    {Kind::serviceDiscoveryFailed, "serviceDiscoveryFailed", Code::serviceNotFound, Stage::serviceDiscovery,
     false},
    {Kind::characteristicDiscoveryFailed, "characteristicDiscoveryFailed", Code::serviceNotFound,
     Stage::serviceDiscovery, false},
    {Kind::notifySetupFailed, "notifySetupFailed", Code::notifyFailed, Stage::notify, false},
    {Kind::writeFailed, "writeFailed", Code::writeFailed, Stage::unknown, false},
    {Kind::disconnectedDuringCommand, "disconnectedDuringCommand", Code::deviceRejected, Stage::unknown,
     false},
    {Kind::connectionSuperseded, "connectionSuperseded", Code::cancelled, Stage::unknown, false},
    {Kind::reconnectCoolingDown, "reconnectCoolingDown", Code::deviceRejected, Stage::unknown, false},
    {Kind::invalidAdvertisement, "invalidAdvertisement", Code::protocolInvalid, Stage::scan, false},
    {Kind::invalidResponse, "invalidResponse", Code::protocolInvalid, Stage::unknown, false},
    {Kind::deviceNotFound, "deviceNotFound", Code::deviceNotFound, Stage::scan, false},
    {Kind::notConnected, "notConnected", Code::deviceRejected, Stage::unknown, false},
    {Kind::unsupported, "unsupported", Code::vendorFailed, Stage::unknown, false},
    {Kind::clientClosed, "clientClosed", Code::clientClosed, Stage::preflight, false},
}};

// Runs at compile time so that the indexed lookups in entry, toString and numericCode return the
// row for the requested value. Swapping two rows fails the build.
constexpr bool tablesFollowEnumOrder() {
    for (std::size_t i = 0; i < kCodes.size(); ++i)
        if (static_cast<std::size_t>(kCodes[i].code) != i) return false;
    for (std::size_t i = 0; i < kCases.size(); ++i)
        if (static_cast<std::size_t>(kCases[i].kind) != i) return false;
    return true;
}
static_assert(tablesFollowEnumOrder());

// Every per-case accessor goes through this lookup, so a new Kind needs a row at its matching
// position in kCases.
const CaseEntry& entry(Kind kind) {
    return kCases[static_cast<std::size_t>(kind)];
}

// The switch names all three media types. The empty string after it is returned only for a value
// outside them.
std::string_view mediaTypeName(QZMediaControlType type) {
    switch (type) {
        case QZMediaControlType::photo:
            return "photo";
        case QZMediaControlType::video:
            return "video";
        case QZMediaControlType::audio:
            return "audio";
    }
    return "";
}

// Any action other than start is written as "stop".
std::string_view mediaActionName(QZMediaControlAction action) {
    return action == QZMediaControlAction::start ? "start" : "stop";
}

}  // namespace

std::string_view toString(QZBLEErrorCode code) {
    return kCodes[static_cast<std::size_t>(code)].text;
}

// Scans the twenty raw texts in order and returns nullopt when none matches exactly.
std::optional<QZBLEErrorCode> QZBLEErrorCodeFromString(std::string_view text) {
    for (const auto& e : kCodes)
        if (e.text == text) return e.code;
    return std::nullopt;
}

// Returns the public number for the code, e.g. 1702 for clientClosed.
std::int64_t numericCode(QZBLEErrorCode code) {
    return kCodes[static_cast<std::size_t>(code)].number;
}

std::string_view toString(QZBLEConnectionFailureStage stage) {
    return kStages[static_cast<std::size_t>(stage)];
}

std::optional<QZBLEConnectionFailureStage> QZBLEConnectionFailureStageFromString(std::string_view text) {
    return enumFromName<QZBLEConnectionFailureStage>(kStages, text);
}

std::string_view toString(QZBLEError::Kind kind) {
    return entry(kind).name;
}

// The description starts as the case name, e.g. "notConnected". The message and payload builders
// then replace or extend it.
QZBLEError::QZBLEError(Kind kind) : kind_(kind), description_(entry(kind).name) {}

// Expands to two builders per case. The ...Message function stores the message and uses it as the
// whole description, and the short name forwards to it, so permissionDenied("x") and
// permissionDeniedMessage("x") compare equal.
#define QZBLE_MESSAGE_CASE(caseName, shortName)             \
    QZBLEError QZBLEError::caseName(std::string message) {  \
        QZBLEError error(Kind::caseName);                   \
        error.message_ = std::move(message);                \
        error.description_ = error.message_;                \
        return error;                                       \
    }                                                       \
    QZBLEError QZBLEError::shortName(std::string message) { \
        return caseName(std::move(message));                \
    }

QZBLE_MESSAGE_CASE(permissionDeniedMessage, permissionDenied)
QZBLE_MESSAGE_CASE(bluetoothUnavailableMessage, bluetoothUnavailable)
QZBLE_MESSAGE_CASE(scanTimeoutMessage, scanTimeout)
QZBLE_MESSAGE_CASE(deviceNotFoundMessage, deviceNotFound)
QZBLE_MESSAGE_CASE(connectionFailedMessage, connectionFailed)
QZBLE_MESSAGE_CASE(connectTimeoutMessage, connectTimeout)
QZBLE_MESSAGE_CASE(serviceNotFoundMessage, serviceNotFound)
QZBLE_MESSAGE_CASE(writeFailedMessage, writeFailed)
QZBLE_MESSAGE_CASE(notifyFailedMessage, notifyFailed)
QZBLE_MESSAGE_CASE(commandTimeoutMessage, commandTimeout)
QZBLE_MESSAGE_CASE(protocolInvalidMessage, protocolInvalid)
QZBLE_MESSAGE_CASE(deviceRejectedMessage, deviceRejected)
QZBLE_MESSAGE_CASE(transferFailedMessage, transferFailed)
QZBLE_MESSAGE_CASE(deviceAuthFailedMessage, deviceAuthFailed)
QZBLE_MESSAGE_CASE(vendorFailedMessage, vendorFailed)
QZBLE_MESSAGE_CASE(cancelledMessage, cancelled)

#undef QZBLE_MESSAGE_CASE

QZBLEError QZBLEError::commandTimedOut(std::optional<std::uint8_t> command) {
    QZBLEError error(Kind::commandTimedOut);
    error.command_ = command;
    // The byte promotes to int and prints in decimal, so commandTimedOut(0x12) gives
    // "commandTimedOut(command: 18)". Without a byte, the description stays "commandTimedOut".
    if (command) error.description_ += "(command: " + std::to_string(*command) + ")";
    return error;
}

QZBLEError QZBLEError::previousRequestUnresolved(QZMediaControlType type, QZMediaControlAction action) {
    QZBLEError error(Kind::previousRequestUnresolved);
    error.type_ = type;
    error.action_ = action;
    // Gives, for example, "previousRequestUnresolved(type: photo, action: start)".
    error.description_ += "(type: " + std::string(mediaTypeName(type)) +
                          ", action: " + std::string(mediaActionName(action)) + ")";
    return error;
}

QZBLEError QZBLEError::mediaControlFailed(QZMediaControlType type, QZMediaControlAction action,
                                          QZMediaControlFailureReason reason, std::int64_t rawReason) {
    QZBLEError error(Kind::mediaControlFailed);
    error.type_ = type;
    error.action_ = action;
    error.reason_ = reason;
    error.rawReason_ = rawReason;
    // The decoded reason is stored but not printed; only rawReason appears, e.g.
    // "mediaControlFailed(type: video, action: stop, rawReason: 3)".
    error.description_ += "(type: " + std::string(mediaTypeName(type)) +
                          ", action: " + std::string(mediaActionName(action)) +
                          ", rawReason: " + std::to_string(rawReason) + ")";
    return error;
}

// True only for the sixteen rows flagged true in the case table, all of which are built by the
// message macro.
bool QZBLEError::hasMessage() const noexcept {
    return entry(kind_).hasMessage;
}

QZBLEErrorCode QZBLEError::code() const noexcept {
    return entry(kind_).code;
}

// The stage comes from the case, not the code. connectTimeoutMessage reports unknown while
// connectTimedOut reports gattConnect, although both carry connectTimeout.
QZBLEConnectionFailureStage QZBLEError::failureStage() const noexcept {
    return entry(kind_).stage;
}

// Decided by code, so a case and its message form always agree. For example, connectTimedOut and
// connectionFailedMessage are retryable, while scanTimedOut, pairingRequired and every
// cancellation are not.
bool QZBLEError::isRetryable() const noexcept {
    switch (code()) {
        case Code::scanInProgress:
        case Code::deviceNotFound:
        case Code::connectionFailed:
        case Code::connectTimeout:
            return true;
        default:
            return false;
    }
}

// description_ is left out because it is built only from the case and its payload, so it follows
// from the compared fields.
bool operator==(const QZBLEError& lhs, const QZBLEError& rhs) noexcept {
    // Payload fields a case does not use stay empty, so comparing all of them compares the payload.
    return lhs.kind_ == rhs.kind_ && lhs.message_ == rhs.message_ && lhs.command_ == rhs.command_ &&
           lhs.type_ == rhs.type_ && lhs.action_ == rhs.action_ && lhs.reason_ == rhs.reason_ &&
           lhs.rawReason_ == rhs.rawReason_;
}

}  // namespace qzble
