// The handshake's action performer: the only part of the handshake that writes to the device.

#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/TrafficLogFormatter.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/session/ConnectionHandshakeRunner.hpp"

namespace qzble {

namespace {

using Action = ConnectionHandshakeAction;
using Failure = ConnectionHandshakeFailure;

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// The handshake's own frames. None waits for its answer: the answers come back as frames.
BLECommand written(Bytes frame) {
    // No answer is awaited and no response header or command is set for matching; the device's
    // replies are read back through the handshake's frame stream instead.
    return BLECommandBuilder::fixedCommand(std::move(frame), false, false, std::nullopt, std::nullopt);
}

BLECommand phoneSystemFrame() {
    return written({0xAB, 0x00, 0x05, 0xFF, 0x20, 0x80, 0x02, 0x01});
}
BLECommand deviceInfoRequestFrame() {
    return written({0xAB, 0x00, 0x05, 0xFF, 0x92, 0x80, 0x01, 0x01});
}
BLECommand audioPairingStatusFrame(bool isPaired) {
    // The last byte carries `isPaired` as 1 or 0.
    return written({0xEA, 0x00, 0x04, 0xFF, 0xE3, 0x01, static_cast<std::uint8_t>(isPaired ? 0x01 : 0x00)});
}

}  // namespace

// Each failure is mapped to one error. `accountMismatch` breaks out to the final return, which
// also covers any value not listed in the switch.
QZBLEError ConnectionHandshakeRunner::errorFor(ConnectionHandshakeFailure failure) {
    switch (failure) {
        case Failure::timedOut:
            return QZBLEError::connectTimeoutMessage("connection handshake timed out");
        case Failure::pairingRequired:
            return QZBLEError::pairingRequired();
        case Failure::pairingFailed:
            return QZBLEError::deviceRejectedMessage("pairing failed");
        case Failure::connectionRequestRejected:
            return QZBLEError::deviceRejectedMessage("connection request rejected");
        case Failure::connectionRequestTimedOut:
            return QZBLEError::deviceRejectedMessage("connection request timed out");
        case Failure::deviceUnbound:
            return QZBLEError::deviceRejectedMessage("device unbound");
        case Failure::accountMismatch:
            break;
    }
    return QZBLEError::deviceRejectedMessage("account mismatch");
}

// Actions run in the order the state machine returned them. A throwing send or a `Failed` action
// ends the call, so the actions after it are not carried out.
void ConnectionHandshakeRunner::perform(const std::vector<ConnectionHandshakeAction>& actions) {
    for (const auto& action : actions) {
        if (action.is<Action::SendPhoneSystem>()) {
            log(QZBLELogLevel::info, "handshake TX FF20 phone system; must be first command after notify");
            // The first-command rule in the log depends on the state machine putting this action
            // first; `perform` does not reorder.
            sendWithoutResponse(phoneSystemFrame());
        } else if (action.is<Action::RequestDeviceInfo>()) {
            log(QZBLELogLevel::info, "handshake TX FF92 request device info");
            sendWithoutResponse(deviceInfoRequestFrame());
        } else if (const auto* status = action.get_if<Action::SendAudioBluetoothPairingStatus>()) {
            log(QZBLELogLevel::info,
                std::string("handshake TX EAE3 audio bluetooth pairing status isPaired=") +
                    boolText(status->isPaired));
            sendWithoutResponse(audioPairingStatusFrame(status->isPaired));
        } else if (const auto* request = action.get_if<Action::SendConnectionRequest>()) {
            const QZPairingPolicy& policy = request->policy;
            // Only whether a user ID is present: the ID itself is a credential.
            log(QZBLELogLevel::info,
                "handshake TX FFE0 connect request status=" + std::to_string(policy.status) +
                    " userIDPresent=" + boolText(!policy.userID.empty()));
            // Sent straight through the executor rather than through `sendWithoutResponse`, so it
            // keeps whatever response expectation `firstConnectionPairing` gives it. A missing
            // phone name is sent as an empty string.
            executor->execute(commandBuilder.firstConnectionPairing(
                policy.status, policy.phoneName.value_or(""), policy.userID));
        } else if (const auto* failed = action.get_if<Action::Failed>()) {
            // `fail` always throws, so any later action in the list is skipped.
            fail(failed->failure);
        } else if (action.is<Action::Ready>()) {
            // `Ready` only logs; the drain that follows it is started by `run`.
            log(QZBLELogLevel::info, stageLine("handshake.ready", std::nullopt, "source=FF92"));
        }
    }
}

// Sends a copy with every response expectation cleared, so the executor does not wait or match an
// answer; the answer comes back on the frame stream.
void ConnectionHandshakeRunner::sendWithoutResponse(const BLECommand& command) {
    log(QZBLELogLevel::debug, "handshake TX raw " + command.logDescription() + " expectsResp=false");
    BLECommand unanswered = command;
    unanswered.expectsResponse = false;
    unanswered.expectedResponseHeader.reset();
    unanswered.expectedResponseCommand.reset();
    executor->execute(unanswered);
}

// Logs the error code and the failure's reason at error level before throwing, so every handshake
// failure leaves a log line.
void ConnectionHandshakeRunner::fail(ConnectionHandshakeFailure failure) {
    const QZBLEError error = errorFor(failure);
    log(QZBLELogLevel::error, stageLine("handshake.failure", std::string(toString(error.code())),
                                        "reason=" + std::string(toString(failure))));
    throw error;
}

}  // namespace qzble
