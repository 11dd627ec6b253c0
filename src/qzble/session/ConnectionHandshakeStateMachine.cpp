/*
 * Drives one connection handshake as a pure state machine. `handle` looks at the event kind,
 * checks the current state, updates the state and the two received flags, and returns the actions
 * the caller must perform, in order. Start sends the announcement. The first capabilities decide
 * between sending the connection request at once and waiting for a bond status. An accepted result
 * leads to Ready, either directly or after the device information. The text helpers render states
 * and action lists by variant index for logs.
 */
#include "qzble/session/ConnectionHandshakeStateMachine.hpp"

#include <array>

#include "qzble/session/DeviceBoundQuery.hpp"

namespace qzble {

namespace {

using State = ConnectionHandshakeState;
using Event = ConnectionHandshakeEvent;
using Action = ConnectionHandshakeAction;
using Actions = std::vector<Action>;
using Failure = ConnectionHandshakeFailure;

// Indexed by the failure's underlying value, so the entries must stay in the enum's declaration
// order, with one name per case.
constexpr std::array<std::string_view, 7> kFailureNames{
    "timedOut",
    "pairingRequired",
    "pairingFailed",
    "connectionRequestRejected",
    "connectionRequestTimedOut",
    "deviceUnbound",
    "accountMismatch",
};

// A device without new-connection pairing support, or one reporting platform 1 or 3, goes straight
// to the connection request; only the rest wait for a system-pairing bond status.
bool takesClassicFlow(const QZConnectionCapabilities& c) {
    return !c.isNewConnectionPairingSupported || c.platform == 1 || c.platform == 3;
}

Failure failureOf(QZConnectionPairingResult result) {
    // Maps a non-accepted result to its failure. `accepted` never reaches this function because
    // `handle` checks for it first; both it and accountMismatch fall through to the
    // accountMismatch return.
    switch (result) {
        case QZConnectionPairingResult::rejected:
            return Failure::connectionRequestRejected;
        case QZConnectionPairingResult::timedOut:
            return Failure::connectionRequestTimedOut;
        case QZConnectionPairingResult::accountNotBound:
            return Failure::deviceUnbound;
        case QZConnectionPairingResult::accountMismatch:
        case QZConnectionPairingResult::accepted:
            break;
    }
    return Failure::accountMismatch;
}

}  // namespace

std::string_view toString(ConnectionHandshakeFailure failure) {
    return kFailureNames[static_cast<std::size_t>(failure)];
}

Actions ConnectionHandshakeStateMachine::connectionRequestActions(
    const std::optional<QZConnectionCapabilities>& capabilities) const {
    Actions actions;
    // The audio pairing status is sent first and always reports not paired. It is left out when no
    // capabilities are known or when they lack classic pairing.
    if (capabilities && capabilities->isClassicBluetoothPairingSupported) {
        actions.push_back(Action{Action::SendAudioBluetoothPairingStatus{false}});
    }
    QZPairingPolicy policy = pairingPolicy;
    // The host's answer at the moment of the request, never the caller's status.
    policy.status = askIsDeviceBound(isDeviceBound, deviceID) ? 1 : 0;
    actions.push_back(Action{Action::SendConnectionRequest{std::move(policy)}});
    return actions;
}

Actions ConnectionHandshakeStateMachine::handle(const Event& event) {
    // Checked before every other case, including Start, so a failed machine cannot be restarted.
    if (state.is<State::Failed>()) return {};
    // Writes the failure into the state and returns it as the only action, which keeps the two
    // expressions of a failure in step.
    const auto fail = [&](Failure failure) {
        state.value = State::Failed{failure};
        return Actions{Action{Action::Failed{failure}}};
    };

    if (std::holds_alternative<Event::Start>(event.value)) {
        if (!state.is<State::Idle>()) return {};
        state.value = State::WaitingForCapabilities{};
        return {Action{Action::SendPhoneSystem{}}};
    }

    if (const auto* received = std::get_if<Event::CapabilitiesReceived>(&event.value)) {
        // Only the first capabilities count; later ones, or any arriving once Ready, produce
        // nothing. The guard tests the flag rather than the state, so capabilities are taken even
        // before Start.
        if (hasReceivedPairingCapabilities || state.is<State::Ready>()) return {};
        hasReceivedPairingCapabilities = true;
        latestCapabilities = received->capabilities;
        if (!takesClassicFlow(received->capabilities)) {
            state.value = State::WaitingForSystemPairing{};
            return {};
        }
        state.value = State::WaitingForConnectionResult{};
        return connectionRequestActions(received->capabilities);
    }

    if (const auto* bond = std::get_if<Event::BondStatusReceived>(&event.value)) {
        if (!state.is<State::WaitingForSystemPairing>()) return {};
        // Only bond statuses 0 and 2 let the handshake continue; any other value ends it with
        // pairingFailed.
        if (bond->status != 0 && bond->status != 2) return fail(Failure::pairingFailed);
        state.value = State::WaitingForConnectionResult{};
        // The bond event carries no capabilities, so the stored first ones decide whether the
        // audio status is sent.
        return connectionRequestActions(latestCapabilities);
    }

    if (const auto* result = std::get_if<Event::ConnectionResultReceived>(&event.value)) {
        if (!state.is<State::WaitingForConnectionResult>()) return {};
        if (result->result != QZConnectionPairingResult::accepted) return fail(failureOf(result->result));
        // Device information may arrive before the result. The flag remembered at that point lets
        // acceptance go straight to Ready without requesting the information again.
        if (hasReceivedDeviceInfo) {
            state.value = State::Ready{};
            return {Action{Action::Ready{}}};
        }
        state.value = State::WaitingForDeviceInfo{};
        return {Action{Action::RequestDeviceInfo{}}};
    }

    if (std::holds_alternative<Event::DeviceInfoReceived>(event.value)) {
        // The flag is set before the state check so that information arriving in an earlier state
        // is remembered for the acceptance branch.
        hasReceivedDeviceInfo = true;
        if (!state.is<State::WaitingForDeviceInfo>()) return {};
        state.value = State::Ready{};
        return {Action{Action::Ready{}}};
    }

    // Timed out: each waiting state fails with its own reason; idle and ready ignore it.
    if (state.is<State::WaitingForCapabilities>() || state.is<State::WaitingForDeviceInfo>())
        return fail(Failure::timedOut);
    if (state.is<State::WaitingForConnectionResult>()) return fail(Failure::connectionRequestTimedOut);
    if (state.is<State::WaitingForSystemPairing>()) return fail(Failure::pairingRequired);
    return {};
}

std::string handshakeStateText(const ConnectionHandshakeState& state) {
    if (const auto* failed = state.get_if<State::Failed>())
        return "failed(" + std::string(toString(failed->failure)) + ")";
    // Indexed by variant position. Slot 0 is Failed, which is handled above, so its entry is
    // empty; the order must follow the variant's declaration.
    static constexpr std::array<const char*, 7> kNames{
        "",
        "idle",
        "waitingForCapabilities",
        "waitingForConnectionResult",
        "waitingForDeviceInfo",
        "waitingForSystemPairing",
        "ready",
    };
    return kNames[state.value.index()];
}

std::string handshakeActionsText(const std::vector<ConnectionHandshakeAction>& actions) {
    std::string text;
    for (const auto& action : actions) {
        // The comma goes before every item except the first, so a single action has no separator.
        if (!text.empty()) text += ",";
        if (const auto* failed = action.get_if<Action::Failed>()) {
            text += "failed(" + std::string(toString(failed->failure)) + ")";
            continue;
        }
        // Indexed by the action variant's position: EAE3 status, FFE0 request, Failed (handled
        // above, so empty), FF20 announcement, FF92 request, ready. Reordering the variant
        // requires reordering this table.
        static constexpr std::array<const char*, 6> kNames{"sendEAE3", "sendFFE0",    "",
                                                           "sendFF20", "requestFF92", "ready"};
        text += kNames[action.value.index()];
    }
    return text;
}

}  // namespace qzble
