/*
 * Table-driven tests for the BLE error type. Each factory-built error is checked for its kind,
 * grouped error code, numeric code, connection failure stage, retryability, what() text and
 * bridged platform fields. Further tests cover the string-taking shortcuts, payload equality,
 * throwing as a standard exception, and exact-case text round trips of codes and stages. Several
 * kinds share one code, so kind and code are both checked.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "qzble/model/QZBLEError.hpp"

namespace qzble {
namespace {

using Code = QZBLEErrorCode;
using Stage = QZBLEConnectionFailureStage;
using Kind = QZBLEError::Kind;

// One expected row: the error under test, followed by every property it must report.
struct ErrorCase {
    QZBLEError error;
    Kind kind;
    Code code;
    // The number that both numericCode() and errorCode() must give. The table groups numbers by
    // hundreds: 1001 and 1002 go with Stage::preflight, and 1101 to 1103 go with Stage::scan.
    std::int64_t numeric;
    Stage stage;
    // Only six rows expect true: scanInProgress, both connect-timeout kinds,
    // connectionFailedMessage and both device-not-found kinds. Scan and command timeouts are not
    // retryable.
    bool retryable;
    // The expected what() text is the message itself for message kinds; otherwise it is the kind
    // name, with any payload fields in parentheses.
    std::string what;
};

const std::vector<ErrorCase>& errorTable() {
    using E = QZBLEError;
    using MT = QZMediaControlType;
    using MA = QZMediaControlAction;
    // Built once on first use and shared by reference. Command 0x21 prints in decimal as "command:
    // 33", and an absent command drops the parentheses. mediaControlFailed prints the raw reason 4
    // rather than the reason name and reuses deviceRejected 1304. connectTimeoutMessage expects
    // Stage::unknown, whereas connectTimedOut expects Stage::gattConnect.
    static const std::vector<ErrorCase> table{
        {E::commandTimedOut(0x21), Kind::commandTimedOut, Code::commandTimeout, 1302, Stage::unknown, false,
         "commandTimedOut(command: 33)"},
        {E::commandTimedOut(), Kind::commandTimedOut, Code::commandTimeout, 1302, Stage::unknown, false,
         "commandTimedOut"},
        {E::permissionDeniedMessage("Bluetooth permission denied"), Kind::permissionDeniedMessage,
         Code::permissionDenied, 1001, Stage::preflight, false, "Bluetooth permission denied"},
        {E::bluetoothUnavailableMessage("m2"), Kind::bluetoothUnavailableMessage, Code::bluetoothUnavailable,
         1002, Stage::preflight, false, "m2"},
        {E::scanTimeoutMessage("m3"), Kind::scanTimeoutMessage, Code::scanTimeout, 1101, Stage::scan, false,
         "m3"},
        {E::deviceNotFoundMessage("m4"), Kind::deviceNotFoundMessage, Code::deviceNotFound, 1103, Stage::scan,
         true, "m4"},
        {E::connectionFailedMessage("m5"), Kind::connectionFailedMessage, Code::connectionFailed, 1201,
         Stage::gattConnect, true, "m5"},
        {E::connectTimeoutMessage("m6"), Kind::connectTimeoutMessage, Code::connectTimeout, 1202,
         Stage::unknown, true, "m6"},
        {E::serviceNotFoundMessage("m7"), Kind::serviceNotFoundMessage, Code::serviceNotFound, 1203,
         Stage::serviceDiscovery, false, "m7"},
        {E::writeFailedMessage("m8"), Kind::writeFailedMessage, Code::writeFailed, 1301, Stage::unknown,
         false, "m8"},
        {E::notifyFailedMessage("m9"), Kind::notifyFailedMessage, Code::notifyFailed, 1204, Stage::notify,
         false, "m9"},
        {E::commandTimeoutMessage("m10"), Kind::commandTimeoutMessage, Code::commandTimeout, 1302,
         Stage::unknown, false, "m10"},
        {E::protocolInvalidMessage("m11"), Kind::protocolInvalidMessage, Code::protocolInvalid, 1303,
         Stage::unknown, false, "m11"},
        {E::deviceRejectedMessage("m12"), Kind::deviceRejectedMessage, Code::deviceRejected, 1304,
         Stage::unknown, false, "m12"},
        {E::previousRequestUnresolved(MT::video, MA::start), Kind::previousRequestUnresolved,
         Code::previousRequestUnresolved, 1306, Stage::unknown, false,
         "previousRequestUnresolved(type: video, action: start)"},
        {E::mediaControlFailed(MT::photo, MA::stop, QZMediaControlFailureReason::lowBattery(), 4),
         Kind::mediaControlFailed, Code::deviceRejected, 1304, Stage::unknown, false,
         "mediaControlFailed(type: photo, action: stop, rawReason: 4)"},
        {E::transferFailedMessage("m15"), Kind::transferFailedMessage, Code::transferFailed, 1401,
         Stage::unknown, false, "m15"},
        {E::deviceAuthFailedMessage("m16"), Kind::deviceAuthFailedMessage, Code::deviceAuthFailed, 1501,
         Stage::deviceAuthentication, false, "m16"},
        {E::vendorFailedMessage("m17"), Kind::vendorFailedMessage, Code::vendorFailed, 1601, Stage::unknown,
         false, "m17"},
        {E::cancelledMessage("connection cancelled"), Kind::cancelledMessage, Code::cancelled, 1701,
         Stage::unknown, false, "connection cancelled"},
        {E::bluetoothUnavailable(), Kind::bluetoothUnavailable, Code::bluetoothUnavailable, 1002,
         Stage::preflight, false, "bluetoothUnavailable"},
        {E::scanTimedOut(), Kind::scanTimedOut, Code::scanTimeout, 1101, Stage::scan, false, "scanTimedOut"},
        {E::scanInProgress(), Kind::scanInProgress, Code::scanInProgress, 1102, Stage::scan, true,
         "scanInProgress"},
        {E::connectTimedOut(), Kind::connectTimedOut, Code::connectTimeout, 1202, Stage::gattConnect, true,
         "connectTimedOut"},
        {E::pairingRequired(), Kind::pairingRequired, Code::pairingRequired, 1305, Stage::pairing, false,
         "pairingRequired"},
        {E::serviceDiscoveryFailed(), Kind::serviceDiscoveryFailed, Code::serviceNotFound, 1203,
         Stage::serviceDiscovery, false, "serviceDiscoveryFailed"},
        {E::characteristicDiscoveryFailed(), Kind::characteristicDiscoveryFailed, Code::serviceNotFound, 1203,
         Stage::serviceDiscovery, false, "characteristicDiscoveryFailed"},
        {E::notifySetupFailed(), Kind::notifySetupFailed, Code::notifyFailed, 1204, Stage::notify, false,
         "notifySetupFailed"},
        {E::writeFailed(), Kind::writeFailed, Code::writeFailed, 1301, Stage::unknown, false, "writeFailed"},
        {E::disconnectedDuringCommand(), Kind::disconnectedDuringCommand, Code::deviceRejected, 1304,
         Stage::unknown, false, "disconnectedDuringCommand"},
        {E::connectionSuperseded(), Kind::connectionSuperseded, Code::cancelled, 1701, Stage::unknown, false,
         "connectionSuperseded"},
        {E::reconnectCoolingDown(), Kind::reconnectCoolingDown, Code::deviceRejected, 1304, Stage::unknown,
         false, "reconnectCoolingDown"},
        {E::invalidAdvertisement(), Kind::invalidAdvertisement, Code::protocolInvalid, 1303, Stage::scan,
         false, "invalidAdvertisement"},
        {E::invalidResponse(), Kind::invalidResponse, Code::protocolInvalid, 1303, Stage::unknown, false,
         "invalidResponse"},
        {E::deviceNotFound(), Kind::deviceNotFound, Code::deviceNotFound, 1103, Stage::scan, true,
         "deviceNotFound"},
        {E::notConnected(), Kind::notConnected, Code::deviceRejected, 1304, Stage::unknown, false,
         "notConnected"},
        {E::unsupported(), Kind::unsupported, Code::vendorFailed, 1601, Stage::unknown, false, "unsupported"},
        {E::clientClosed(), Kind::clientClosed, Code::clientClosed, 1702, Stage::preflight, false,
         "clientClosed"},
    };
    return table;
}

// SCOPED_TRACE names the expected kind, so any failure points at its row.
TEST(QZBLEErrorTest, EveryCaseReportsItsCodeStageRetryabilityAndText) {
    // Collects the kinds actually produced, so the final size check counts distinct kinds rather
    // than rows.
    std::set<Kind> seen;
    for (const auto& c : errorTable()) {
        SCOPED_TRACE(std::string(toString(c.kind)));
        seen.insert(c.error.kind());
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.numericCode(), c.numeric);
        EXPECT_EQ(c.error.failureStage(), c.stage);
        EXPECT_EQ(c.error.isRetryable(), c.retryable);
        EXPECT_EQ(std::string(c.error.what()), c.what);
        // hasMessage() must agree with a non-empty message(), so payload-free kinds such as
        // scanTimedOut() must report an empty message.
        EXPECT_EQ(c.error.hasMessage(), !c.error.message().empty());
        // Bridged platform form.
        EXPECT_EQ(QZBLEError::errorDomain, "QZBLECore.QZBLEError");
        EXPECT_EQ(c.error.errorCode(), c.numeric);
        EXPECT_TRUE(c.error.errorUserInfo().empty());
    }
    // The table has 38 rows with commandTimedOut listed twice, giving 37 distinct kinds; adding a
    // row for a new kind means raising this count.
    EXPECT_EQ(seen.size(), 37u);
}

TEST(QZBLEErrorTest, ShortMessageConstructorsAlwaysGiveTheMessageCase) {
    using E = QZBLEError;
    // Each pair holds a string-taking shortcut and the explicit Message factory; the shortcut must
    // build exactly the message case.
    const std::vector<std::pair<E, E>> table{
        {E::permissionDenied("a"), E::permissionDeniedMessage("a")},
        {E::bluetoothUnavailable("a"), E::bluetoothUnavailableMessage("a")},
        {E::scanTimeout("a"), E::scanTimeoutMessage("a")},
        {E::deviceNotFound("a"), E::deviceNotFoundMessage("a")},
        {E::connectionFailed("a"), E::connectionFailedMessage("a")},
        {E::connectTimeout("a"), E::connectTimeoutMessage("a")},
        {E::serviceNotFound("a"), E::serviceNotFoundMessage("a")},
        {E::writeFailed("a"), E::writeFailedMessage("a")},
        {E::notifyFailed("a"), E::notifyFailedMessage("a")},
        {E::commandTimeout("a"), E::commandTimeoutMessage("a")},
        {E::protocolInvalid("a"), E::protocolInvalidMessage("a")},
        {E::deviceRejected("a"), E::deviceRejectedMessage("a")},
        {E::transferFailed("a"), E::transferFailedMessage("a")},
        {E::deviceAuthFailed("a"), E::deviceAuthFailedMessage("a")},
        {E::vendorFailed("a"), E::vendorFailedMessage("a")},
        {E::cancelled("a"), E::cancelledMessage("a")},
    };
    for (const auto& [shortForm, caseForm] : table) {
        SCOPED_TRACE(std::string(toString(caseForm.kind())));
        EXPECT_EQ(shortForm, caseForm);
        EXPECT_TRUE(shortForm.hasMessage());
        EXPECT_EQ(shortForm.message(), "a");
    }
    // Passing a string, even an empty one, still selects the message case, so these never equal
    // the no-argument factories.
    EXPECT_NE(E::bluetoothUnavailable("a"), E::bluetoothUnavailable());
    EXPECT_NE(E::writeFailed(""), E::writeFailed());
    EXPECT_NE(E::deviceNotFound(""), E::deviceNotFound());
}

TEST(QZBLEErrorTest, EqualityComparesCaseAndPayload) {
    using E = QZBLEError;
    using MT = QZMediaControlType;
    using MA = QZMediaControlAction;
    using R = QZMediaControlFailureReason;
    EXPECT_EQ(E::cancelledMessage("x"), E::cancelledMessage("x"));
    EXPECT_NE(E::cancelledMessage("x"), E::cancelledMessage("y"));
    EXPECT_NE(E::cancelledMessage("x"), E::vendorFailedMessage("x"));
    // The default command is nullopt, and nullopt differs from command 0, so an absent command is
    // not encoded as zero.
    EXPECT_EQ(E::commandTimedOut(), E::commandTimedOut(std::nullopt));
    EXPECT_NE(E::commandTimedOut(), E::commandTimedOut(0));
    EXPECT_EQ(E::commandTimedOut(7), E::commandTimedOut(7));
    EXPECT_NE(E::commandTimedOut(7), E::commandTimedOut(8));
    EXPECT_EQ(E::commandTimedOut(7).command(), std::optional<std::uint8_t>(7));

    const auto failed = E::mediaControlFailed(MT::audio, MA::start, R::storageFull(), 10);
    EXPECT_EQ(failed, E::mediaControlFailed(MT::audio, MA::start, R::storageFull(), 10));
    EXPECT_NE(failed, E::mediaControlFailed(MT::video, MA::start, R::storageFull(), 10));
    EXPECT_NE(failed, E::mediaControlFailed(MT::audio, MA::stop, R::storageFull(), 10));
    // Both sides have raw value 10, but unknown(10) and storageFull() still differ, so reason and
    // rawReason are compared separately.
    EXPECT_NE(failed, E::mediaControlFailed(MT::audio, MA::start, R::unknown(10), 10));
    EXPECT_NE(failed, E::mediaControlFailed(MT::audio, MA::start, R::storageFull(), 11));
    EXPECT_EQ(failed.type(), MT::audio);
    EXPECT_EQ(failed.action(), MA::start);
    EXPECT_EQ(failed.reason(), R::storageFull());
    EXPECT_EQ(failed.rawReason(), 10);
    EXPECT_NE(E::previousRequestUnresolved(MT::photo, MA::start),
              E::previousRequestUnresolved(MT::photo, MA::stop));
}

// Thrown by value and caught as std::exception, the error must still report its message through
// what() and be recoverable by dynamic_cast.
TEST(QZBLEErrorTest, IsThrownAndCaughtAsAStandardException) {
    try {
        throw QZBLEError::cancelledMessage("BLE command cancelled");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "BLE command cancelled");
        const auto* typed = dynamic_cast<const QZBLEError*>(&error);
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->code(), QZBLEErrorCode::cancelled);
    }
}

// Texts are UpperCamelCase, and toString and QZBLEErrorCodeFromString invert each other for every
// listed code. Parsing is exact: a lower-case first letter, all capitals or an empty string all
// give nullopt.
TEST(QZBLEErrorCodeTest, RawTextsRoundTripAndMatchExactly) {
    const std::vector<std::pair<Code, std::string>> table{
        {Code::permissionDenied, "PermissionDenied"},
        {Code::bluetoothUnavailable, "BluetoothUnavailable"},
        {Code::scanTimeout, "ScanTimeout"},
        {Code::scanInProgress, "ScanInProgress"},
        {Code::deviceNotFound, "DeviceNotFound"},
        {Code::connectionFailed, "ConnectionFailed"},
        {Code::connectTimeout, "ConnectTimeout"},
        {Code::serviceNotFound, "ServiceNotFound"},
        {Code::writeFailed, "WriteFailed"},
        {Code::notifyFailed, "NotifyFailed"},
        {Code::commandTimeout, "CommandTimeout"},
        {Code::protocolInvalid, "ProtocolInvalid"},
        {Code::deviceRejected, "DeviceRejected"},
        {Code::pairingRequired, "PairingRequired"},
        {Code::previousRequestUnresolved, "PreviousRequestUnresolved"},
        {Code::transferFailed, "TransferFailed"},
        {Code::deviceAuthFailed, "DeviceAuthFailed"},
        {Code::vendorFailed, "VendorFailed"},
        {Code::cancelled, "Cancelled"},
        {Code::clientClosed, "ClientClosed"},
    };
    for (const auto& [code, text] : table) {
        EXPECT_EQ(toString(code), text);
        EXPECT_EQ(QZBLEErrorCodeFromString(text), code);
    }
    EXPECT_EQ(QZBLEErrorCodeFromString("connectTimeout"), std::nullopt);
    EXPECT_EQ(QZBLEErrorCodeFromString("CONNECTTIMEOUT"), std::nullopt);
    EXPECT_EQ(QZBLEErrorCodeFromString(""), std::nullopt);
    // The free numericCode() maps a code to the same number that the error accessors report, for
    // example notifyFailed to 1204.
    EXPECT_EQ(numericCode(Code::notifyFailed), 1204);
    EXPECT_EQ(numericCode(Code::writeFailed), 1301);
}

// Stage texts follow the same exact-case round trip, so "gattConnect" with a lower-case g is
// refused.
TEST(QZBLEConnectionFailureStageTest, RawTextsRoundTripAndMatchExactly) {
    const std::vector<std::pair<Stage, std::string>> table{
        {Stage::scan, "Scan"},
        {Stage::preflight, "Preflight"},
        {Stage::gattConnect, "GattConnect"},
        {Stage::serviceDiscovery, "ServiceDiscovery"},
        {Stage::notify, "Notify"},
        {Stage::pairing, "Pairing"},
        {Stage::protocolHandshake, "ProtocolHandshake"},
        {Stage::deviceAuthentication, "DeviceAuthentication"},
        {Stage::unknown, "Unknown"},
    };
    for (const auto& [stage, text] : table) {
        EXPECT_EQ(toString(stage), text);
        EXPECT_EQ(QZBLEConnectionFailureStageFromString(text), stage);
    }
    EXPECT_EQ(QZBLEConnectionFailureStageFromString("gattConnect"), std::nullopt);
}

}  // namespace
}  // namespace qzble
