#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/model/QZConnectionPairingResult.hpp"
#include "qzble/model/QZConnectionState.hpp"
#include "qzble/session/DeviceInfoResponse.hpp"

namespace qzble {

/// Why a connection handshake failed.
enum class ConnectionHandshakeFailure : std::uint8_t {
    timedOut,
    pairingRequired,
    pairingFailed,
    connectionRequestRejected,
    connectionRequestTimedOut,
    deviceUnbound,
    accountMismatch,
};

/// The case name ("connectionRequestRejected"), as log lines write it.
std::string_view toString(ConnectionHandshakeFailure failure);

/// Where a handshake stands.
struct ConnectionHandshakeState {
    /// Over, failed for `failure`.
    struct Failed {
        ConnectionHandshakeFailure failure = ConnectionHandshakeFailure::timedOut;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    /// Created; nothing sent yet.
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    /// The announcement (FF20) went out; waiting for the device's capabilities.
    struct WaitingForCapabilities {
        friend bool operator==(const WaitingForCapabilities&, const WaitingForCapabilities&) = default;
    };
    /// The connection request (FFE0) went out; waiting for the device's result.
    struct WaitingForConnectionResult {
        friend bool operator==(const WaitingForConnectionResult&,
                               const WaitingForConnectionResult&) = default;
    };
    /// Accepted; waiting for the device information (FF92).
    struct WaitingForDeviceInfo {
        friend bool operator==(const WaitingForDeviceInfo&, const WaitingForDeviceInfo&) = default;
    };
    /// Newer pairing flow: waiting for the bond status (FF21) after the phone's system pairing.
    struct WaitingForSystemPairing {
        friend bool operator==(const WaitingForSystemPairing&, const WaitingForSystemPairing&) = default;
    };
    /// Succeeded.
    struct Ready {
        friend bool operator==(const Ready&, const Ready&) = default;
    };

    std::variant<Failed, Idle, WaitingForCapabilities, WaitingForConnectionResult, WaitingForDeviceInfo,
                 WaitingForSystemPairing, Ready>
        value = Idle{};

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const ConnectionHandshakeState&, const ConnectionHandshakeState&) = default;
};

/// One input of the handshake.
struct ConnectionHandshakeEvent {
    struct CapabilitiesReceived {
        QZConnectionCapabilities capabilities;
        friend bool operator==(const CapabilitiesReceived&, const CapabilitiesReceived&) = default;
    };
    struct BondStatusReceived {
        std::uint8_t status = 0;
        friend bool operator==(const BondStatusReceived&, const BondStatusReceived&) = default;
    };
    struct ConnectionResultReceived {
        QZConnectionPairingResult result = QZConnectionPairingResult::accepted;
        friend bool operator==(const ConnectionResultReceived&, const ConnectionResultReceived&) = default;
    };
    struct DeviceInfoReceived {
        friend bool operator==(const DeviceInfoReceived&, const DeviceInfoReceived&) = default;
    };
    struct Start {
        friend bool operator==(const Start&, const Start&) = default;
    };
    struct TimedOut {
        friend bool operator==(const TimedOut&, const TimedOut&) = default;
    };

    std::variant<CapabilitiesReceived, BondStatusReceived, ConnectionResultReceived, DeviceInfoReceived,
                 Start, TimedOut>
        value;

    friend bool operator==(const ConnectionHandshakeEvent&, const ConnectionHandshakeEvent&) = default;
};

/// One thing the handshake's caller must do.
struct ConnectionHandshakeAction {
    /// Send the phone's audio-Bluetooth pairing status (EAE3).
    struct SendAudioBluetoothPairingStatus {
        bool isPaired = false;
        friend bool operator==(const SendAudioBluetoothPairingStatus&,
                               const SendAudioBluetoothPairingStatus&) = default;
    };
    /// Send the connection request (FFE0) built from `policy`.
    struct SendConnectionRequest {
        QZPairingPolicy policy;
        friend bool operator==(const SendConnectionRequest&, const SendConnectionRequest&) = default;
    };
    /// End the handshake with `failure`.
    struct Failed {
        ConnectionHandshakeFailure failure = ConnectionHandshakeFailure::timedOut;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    /// Send the phone-system announcement (FF20).
    struct SendPhoneSystem {
        friend bool operator==(const SendPhoneSystem&, const SendPhoneSystem&) = default;
    };
    /// Request the device information (FF92).
    struct RequestDeviceInfo {
        friend bool operator==(const RequestDeviceInfo&, const RequestDeviceInfo&) = default;
    };
    /// The handshake succeeded.
    struct Ready {
        friend bool operator==(const Ready&, const Ready&) = default;
    };

    std::variant<SendAudioBluetoothPairingStatus, SendConnectionRequest, Failed, SendPhoneSystem,
                 RequestDeviceInfo, Ready>
        value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const ConnectionHandshakeAction&, const ConnectionHandshakeAction&) = default;
};

/// The decisions of one connection handshake, and nothing else: no input or output, no clock, no
/// error. `handle` takes one event, moves to the next state and returns what the caller must do,
/// in order. A failure is expressed twice: the state becomes failed(x) and the list is exactly
/// [failed(x)]. Used from one sequence of work; no lock.
struct ConnectionHandshakeStateMachine {
    using IsDeviceBound = std::function<bool(const std::string&)>;

    ConnectionHandshakeStateMachine(QZConnectionPurpose purpose, QZPairingPolicy pairingPolicy,
                                    IsDeviceBound isDeviceBound, std::string deviceID)
        : purpose(purpose),
          pairingPolicy(std::move(pairingPolicy)),
          isDeviceBound(std::move(isDeviceBound)),
          deviceID(std::move(deviceID)) {}

    /// Carried for the caller; no transition reads it.
    QZConnectionPurpose purpose;
    /// Source of the connection request; its `status` is replaced by the host's binding answer.
    QZPairingPolicy pairingPolicy;
    /// Asked synchronously each time a connection request is built (a throw counts as false).
    IsDeviceBound isDeviceBound;
    std::string deviceID;
    ConnectionHandshakeState state;
    bool hasReceivedPairingCapabilities = false;
    bool hasReceivedDeviceInfo = false;
    /// The first capabilities received.
    std::optional<QZConnectionCapabilities> latestCapabilities;

    /// A failed machine is finished: it ignores every further event.
    std::vector<ConnectionHandshakeAction> handle(const ConnectionHandshakeEvent& event);
    /// The audio-Bluetooth status (when the capabilities allow classic pairing), then the request.
    std::vector<ConnectionHandshakeAction> connectionRequestActions(
        const std::optional<QZConnectionCapabilities>& capabilities) const;
};

/// "idle", "waitingForCapabilities", ..., "failed(" + failure + ")".
std::string handshakeStateText(const ConnectionHandshakeState& state);
/// The actions' short names joined by "," ("sendEAE3,sendFFE0"); empty for an empty list.
std::string handshakeActionsText(const std::vector<ConnectionHandshakeAction>& actions);

}  // namespace qzble
