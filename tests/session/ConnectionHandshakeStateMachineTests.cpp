// The handshake's decisions as one table: (state, flags, event) -> (state, flags, actions).

#include <gtest/gtest.h>

#include <ostream>

#include "qzble/session/ConnectionHandshakeStateMachine.hpp"

namespace qzble {
namespace {

using State = ConnectionHandshakeState;
using Event = ConnectionHandshakeEvent;
using Action = ConnectionHandshakeAction;
using Failure = ConnectionHandshakeFailure;
using Result = QZConnectionPairingResult;

// Builds capabilities whose raw connectFlag1 agrees with the two booleans: bit 0x01 follows
// newPairing and bit 0x02 follows classicBt. For example, caps(6, true, true) gives 0x03. The
// platform number is also copied into chipType.
QZConnectionCapabilities caps(std::uint8_t platform, bool newPairing, bool classicBt = false) {
    QZConnectionCapabilities c;
    c.platform = platform;
    c.chipType = platform;
    c.connectFlag1 = static_cast<std::uint8_t>((newPairing ? 0x01 : 0) | (classicBt ? 0x02 : 0));
    c.isNewConnectionPairingSupported = newPairing;
    c.isClassicBluetoothPairingSupported = classicBt;
    return c;
}

// Every machine in this file is built with this policy. request() copies it and changes only the
// status, so an expected request differs from kPolicy only in the status the machine derives from
// the binding answer.
const QZPairingPolicy kPolicy{true, 7, "Phone", "u1"};

// Each builder wraps one alternative of the event variant, so every table row can name its event
// in one short call.
Event start() {
    return Event{Event::Start{}};
}
Event capsEvent(QZConnectionCapabilities c) {
    return Event{Event::CapabilitiesReceived{c}};
}
Event bond(std::uint8_t b) {
    return Event{Event::BondStatusReceived{b}};
}
Event result(Result r) {
    return Event{Event::ConnectionResultReceived{r}};
}
Event infoEvent() {
    return Event{Event::DeviceInfoReceived{}};
}
Event timeout() {
    return Event{Event::TimedOut{}};
}

// The table expects status 1 when the binding callback returns true and 0 when it returns false.
// So request(0) or request(1) encodes the host's answer.
Action request(std::uint8_t status) {
    QZPairingPolicy policy = kPolicy;
    policy.status = status;
    return Action{Action::SendConnectionRequest{policy}};
}
// The table always expects this action with false, and only when the chosen capabilities carry the
// classic Bluetooth flag. It then comes immediately before the connection request.
Action eae3() {
    return Action{Action::SendAudioBluetoothPairingStatus{false}};
}
Action failed(Failure f) {
    return Action{Action::Failed{f}};
}
// These helper names follow the log texts that LogTexts checks, sendFF20 and requestFF92.
Action ff20() {
    return Action{Action::SendPhoneSystem{}};
}
Action ff92() {
    return Action{Action::RequestDeviceInfo{}};
}
Action ready() {
    return Action{Action::Ready{}};
}

// One builder per state alternative. Only failedState carries data, the failure reason, which
// takes part in equality.
State idle() {
    return State{State::Idle{}};
}
State waitCaps() {
    return State{State::WaitingForCapabilities{}};
}
State waitResult() {
    return State{State::WaitingForConnectionResult{}};
}
State waitInfo() {
    return State{State::WaitingForDeviceInfo{}};
}
State waitPairing() {
    return State{State::WaitingForSystemPairing{}};
}
State readyState() {
    return State{State::Ready{}};
}
State failedState(Failure f) {
    return State{State::Failed{f}};
}

/// The machine's flags before and after.
struct Flags {
    bool caps = false;
    bool info = false;
};

struct Row {
    // Used as the gtest parameter name through the instantiation's name generator. Each name must
    // be unique and contain only identifier characters.
    const char* name;
    State from;
    Flags before;
    /// Stored first capabilities (when `before.caps`).
    std::optional<QZConnectionCapabilities> stored;
    Event event;
    // The value the binding callback returns. It only matters for rows whose actions include a
    // connection request.
    bool bound;
    State to;
    Flags after;
    // The exact ordered list handle() must return. Order matters because eae3 must come before the
    // request.
    std::vector<Action> actions;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.name;
}

class Transition : public ::testing::TestWithParam<Row> {};

// Each row places the machine straight into its starting state and flags, bypassing the events
// that would normally lead there. One transition can then be checked in isolation from any point
// in the table.
TEST_P(Transition, MovesAndAnswersAsTheTableSays) {
    const auto& r = GetParam();
    std::vector<std::string> asked;
    // The callback records every id it is asked about. That record proves when the binding
    // question is asked, not only what it returns.
    ConnectionHandshakeStateMachine machine(
        QZConnectionPurpose::firstConnect, kPolicy,
        [&](const std::string& id) {
            asked.push_back(id);
            return r.bound;
        },
        "C4:11:22:33:44:55");
    // These are direct writes to the machine's members. stored matters for rows that start from
    // waitingForSystemPairing, where a bond event reuses the kept capabilities.
    // pairingBond0NoClassicBt shows that the stored capabilities, not the event, decide whether
    // eae3 is sent.
    machine.state = r.from;
    machine.hasReceivedPairingCapabilities = r.before.caps;
    machine.hasReceivedDeviceInfo = r.before.info;
    machine.latestCapabilities = r.stored;

    EXPECT_EQ(machine.handle(r.event), r.actions);
    EXPECT_EQ(machine.state, r.to);
    EXPECT_EQ(machine.hasReceivedPairingCapabilities, r.after.caps);
    EXPECT_EQ(machine.hasReceivedDeviceInfo, r.after.info);
    // The binding question is asked exactly when a connection request is built.
    const bool built = std::any_of(r.actions.begin(), r.actions.end(),
                                   [](const Action& a) { return a.is<Action::SendConnectionRequest>(); });
    // The id passed to the constructor is asked for exactly once when a request is built, and
    // never otherwise.
    EXPECT_EQ(asked, built ? std::vector<std::string>{"C4:11:22:33:44:55"} : std::vector<std::string>{});
    // A failed or ready action always comes alone, with the matching state.
    for (const auto& action : r.actions) {
        // Ready and Failed end the exchange. A row that combines either with another action breaks
        // this check.
        if (action.is<Action::Failed>() || action.is<Action::Ready>()) {
            EXPECT_EQ(r.actions.size(), 1u);
        }
    }
}

// Platform 1 without new pairing goes straight to a request. Per the table, new pairing on
// platforms 1 and 3 also requests at once, while on platforms 0, 2 and 6 the machine waits for
// system pairing with no action.
const auto kClassic = caps(1, false);
const auto kClassicBt = caps(1, false, true);
const auto kSystem = caps(6, true, true);
// The four flag combinations used as the before and after columns of the table.
const Flags kNone{};
const Flags kCaps{true, false};
const Flags kInfo{false, true};
const Flags kBoth{true, true};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, Transition,
    ::testing::Values(
        // idle
        Row{"idleStart", idle(), kNone, {}, start(), false, waitCaps(), kNone, {ff20()}},
        Row{"idleCapsTakeTheRule", idle(), kNone, {}, capsEvent(kClassic), false, waitResult(), kCaps, {request(0)}},
        Row{"idleBond", idle(), kNone, {}, bond(0), false, idle(), kNone, {}},
        Row{"idleResult", idle(), kNone, {}, result(Result::accepted), false, idle(), kNone, {}},
        Row{"idleInfoFlag", idle(), kNone, {}, infoEvent(), false, idle(), kInfo, {}},
        Row{"idleTimeout", idle(), kNone, {}, timeout(), false, idle(), kNone, {}},
        // waitingForCapabilities: the capability rule
        Row{"capsStartAgain", waitCaps(), kNone, {}, start(), false, waitCaps(), kNone, {}},
        Row{"capsClassicUnbound", waitCaps(), kNone, {}, capsEvent(kClassic), false, waitResult(), kCaps, {request(0)}},
        Row{"capsClassicBound", waitCaps(), kNone, {}, capsEvent(kClassic), true, waitResult(), kCaps, {request(1)}},
        Row{"capsClassicBtSendsEae3First", waitCaps(), kNone, {}, capsEvent(kClassicBt), false, waitResult(), kCaps, {eae3(), request(0)}},
        Row{"capsNewPairingPlatform1", waitCaps(), kNone, {}, capsEvent(caps(1, true)), false, waitResult(), kCaps, {request(0)}},
        Row{"capsNewPairingPlatform3", waitCaps(), kNone, {}, capsEvent(caps(3, true, true)), true, waitResult(), kCaps, {eae3(), request(1)}},
        Row{"capsNewPairingPlatform0", waitCaps(), kNone, {}, capsEvent(caps(0, true)), false, waitPairing(), kCaps, {}},
        Row{"capsNewPairingPlatform2", waitCaps(), kNone, {}, capsEvent(caps(2, true)), false, waitPairing(), kCaps, {}},
        Row{"capsNewPairingPlatform6", waitCaps(), kNone, {}, capsEvent(kSystem), false, waitPairing(), kCaps, {}},
        Row{"capsSecondIgnored", waitCaps(), kCaps, kClassic, capsEvent(kClassicBt), false, waitCaps(), kCaps, {}},
        Row{"capsBond", waitCaps(), kNone, {}, bond(0), false, waitCaps(), kNone, {}},
        Row{"capsResult", waitCaps(), kNone, {}, result(Result::accepted), false, waitCaps(), kNone, {}},
        Row{"capsInfoFlag", waitCaps(), kNone, {}, infoEvent(), false, waitCaps(), kInfo, {}},
        Row{"capsTimeout", waitCaps(), kNone, {}, timeout(), false, failedState(Failure::timedOut), kNone, {failed(Failure::timedOut)}},
        // waitingForConnectionResult: the result rule
        Row{"resultStart", waitResult(), kCaps, kClassic, start(), false, waitResult(), kCaps, {}},
        Row{"resultCapsAgain", waitResult(), kCaps, kClassic, capsEvent(kClassicBt), false, waitResult(), kCaps, {}},
        Row{"resultBond", waitResult(), kCaps, kClassic, bond(0), false, waitResult(), kCaps, {}},
        Row{"resultAcceptedAsksForInfo", waitResult(), kCaps, kClassic, result(Result::accepted), false, waitInfo(), kCaps, {ff92()}},
        Row{"resultAcceptedInfoFirst", waitResult(), kBoth, kClassic, result(Result::accepted), false, readyState(), kBoth, {ready()}},
        Row{"resultRejected", waitResult(), kCaps, kClassic, result(Result::rejected), false, failedState(Failure::connectionRequestRejected), kCaps, {failed(Failure::connectionRequestRejected)}},
        Row{"resultTimedOut", waitResult(), kCaps, kClassic, result(Result::timedOut), false, failedState(Failure::connectionRequestTimedOut), kCaps, {failed(Failure::connectionRequestTimedOut)}},
        Row{"resultNotBound", waitResult(), kCaps, kClassic, result(Result::accountNotBound), false, failedState(Failure::deviceUnbound), kCaps, {failed(Failure::deviceUnbound)}},
        Row{"resultMismatch", waitResult(), kCaps, kClassic, result(Result::accountMismatch), false, failedState(Failure::accountMismatch), kCaps, {failed(Failure::accountMismatch)}},
        Row{"resultInfoFlag", waitResult(), kCaps, kClassic, infoEvent(), false, waitResult(), kBoth, {}},
        Row{"resultTimeout", waitResult(), kCaps, kClassic, timeout(), false, failedState(Failure::connectionRequestTimedOut), kCaps, {failed(Failure::connectionRequestTimedOut)}},
        // waitingForDeviceInfo
        Row{"infoStart", waitInfo(), kCaps, kClassic, start(), false, waitInfo(), kCaps, {}},
        Row{"infoCaps", waitInfo(), kCaps, kClassic, capsEvent(kClassic), false, waitInfo(), kCaps, {}},
        Row{"infoBond", waitInfo(), kCaps, kClassic, bond(0), false, waitInfo(), kCaps, {}},
        Row{"infoResultAgain", waitInfo(), kCaps, kClassic, result(Result::accepted), false, waitInfo(), kCaps, {}},
        Row{"infoReady", waitInfo(), kCaps, kClassic, infoEvent(), false, readyState(), kBoth, {ready()}},
        Row{"infoTimeout", waitInfo(), kCaps, kClassic, timeout(), false, failedState(Failure::timedOut), kCaps, {failed(Failure::timedOut)}},
        // waitingForSystemPairing: the bond rule
        Row{"pairingStart", waitPairing(), kCaps, kSystem, start(), false, waitPairing(), kCaps, {}},
        Row{"pairingCaps", waitPairing(), kCaps, kSystem, capsEvent(kClassic), false, waitPairing(), kCaps, {}},
        Row{"pairingBond0", waitPairing(), kCaps, kSystem, bond(0), false, waitResult(), kCaps, {eae3(), request(0)}},
        Row{"pairingBond2Bound", waitPairing(), kCaps, kSystem, bond(2), true, waitResult(), kCaps, {eae3(), request(1)}},
        Row{"pairingBond0NoClassicBt", waitPairing(), kCaps, caps(6, true), bond(0), false, waitResult(), kCaps, {request(0)}},
        Row{"pairingBond1", waitPairing(), kCaps, kSystem, bond(1), false, failedState(Failure::pairingFailed), kCaps, {failed(Failure::pairingFailed)}},
        Row{"pairingBond3", waitPairing(), kCaps, kSystem, bond(3), false, failedState(Failure::pairingFailed), kCaps, {failed(Failure::pairingFailed)}},
        Row{"pairingBond255", waitPairing(), kCaps, kSystem, bond(255), false, failedState(Failure::pairingFailed), kCaps, {failed(Failure::pairingFailed)}},
        Row{"pairingResult", waitPairing(), kCaps, kSystem, result(Result::accepted), false, waitPairing(), kCaps, {}},
        Row{"pairingInfoFlag", waitPairing(), kCaps, kSystem, infoEvent(), false, waitPairing(), kBoth, {}},
        Row{"pairingTimeout", waitPairing(), kCaps, kSystem, timeout(), false, failedState(Failure::pairingRequired), kCaps, {failed(Failure::pairingRequired)}},
        // ready
        Row{"readyStart", readyState(), kBoth, kClassic, start(), false, readyState(), kBoth, {}},
        Row{"readyCapsNotTaken", readyState(), kInfo, {}, capsEvent(kClassic), false, readyState(), kInfo, {}},
        Row{"readyBond", readyState(), kBoth, kClassic, bond(0), false, readyState(), kBoth, {}},
        Row{"readyResult", readyState(), kBoth, kClassic, result(Result::rejected), false, readyState(), kBoth, {}},
        Row{"readyInfoOnlyFlag", readyState(), kCaps, kClassic, infoEvent(), false, readyState(), kBoth, {}},
        Row{"readyTimeout", readyState(), kBoth, kClassic, timeout(), false, readyState(), kBoth, {}},
        // failed: finished
        Row{"failedIgnoresStart", failedState(Failure::timedOut), kNone, {}, start(), false, failedState(Failure::timedOut), kNone, {}},
        Row{"failedIgnoresCaps", failedState(Failure::timedOut), kNone, {}, capsEvent(kClassic), false, failedState(Failure::timedOut), kNone, {}},
        Row{"failedIgnoresInfo", failedState(Failure::pairingFailed), kCaps, kSystem, infoEvent(), false, failedState(Failure::pairingFailed), kCaps, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(HandshakeStateMachine, KeepsTheFirstCapabilitiesAndAsksTheHostAtRequestTime) {
    // bound is captured by reference and changed partway through. This shows the callback is read
    // when the request is built, at bond time, not when the capabilities arrive.
    bool bound = false;
    ConnectionHandshakeStateMachine machine(
        QZConnectionPurpose::reconnect, kPolicy, [&](const std::string&) { return bound; }, "id");
    EXPECT_EQ(machine.handle(start()), std::vector<Action>{ff20()});
    // kSystem is a new-pairing capability on platform 6, so the machine waits for system pairing
    // and sends nothing yet.
    EXPECT_EQ(machine.handle(capsEvent(kSystem)), std::vector<Action>{});
    EXPECT_EQ(machine.handle(capsEvent(kClassic)), std::vector<Action>{});
    // The second capabilities were ignored, so the stored value is still the first.
    EXPECT_EQ(machine.latestCapabilities, kSystem);
    bound = true;  // the host learns of the binding while the system pairing runs
    // Bond status 2 counts as success, like 0. The table shows 1, 3 and 255 failing with
    // pairingFailed.
    EXPECT_EQ(machine.handle(bond(2)), (std::vector<Action>{eae3(), request(1)}));
    // Device info that arrives while the machine waits for the result only sets the flag. Because
    // of that, the accepted result below goes straight to ready without asking for FF92.
    EXPECT_EQ(machine.handle(infoEvent()), std::vector<Action>{});
    EXPECT_EQ(machine.handle(result(Result::accepted)), std::vector<Action>{ready()});
    // Once ready, a repeated device info produces no action.
    EXPECT_EQ(machine.handle(infoEvent()), std::vector<Action>{});

    // A null callback is treated as not bound, giving status 0. The capabilities are also accepted
    // from idle without a prior start, and the late start then does nothing because the state has
    // moved on.
    ConnectionHandshakeStateMachine early(QZConnectionPurpose::firstConnect, kPolicy, nullptr, "id");
    EXPECT_EQ(early.handle(capsEvent(kClassic)), std::vector<Action>{request(0)}) << "no callback: not bound";
    EXPECT_EQ(early.handle(start()), std::vector<Action>{}) << "a late start does nothing";
}

TEST(HandshakeStateMachine, LogTexts) {
    const std::pair<State, const char*> states[] = {
        {idle(), "idle"},
        {waitCaps(), "waitingForCapabilities"},
        {waitResult(), "waitingForConnectionResult"},
        {waitInfo(), "waitingForDeviceInfo"},
        {waitPairing(), "waitingForSystemPairing"},
        {readyState(), "ready"},
        {failedState(Failure::timedOut), "failed(timedOut)"},
        {failedState(Failure::pairingRequired), "failed(pairingRequired)"},
        {failedState(Failure::pairingFailed), "failed(pairingFailed)"},
        {failedState(Failure::connectionRequestRejected), "failed(connectionRequestRejected)"},
        {failedState(Failure::connectionRequestTimedOut), "failed(connectionRequestTimedOut)"},
        {failedState(Failure::deviceUnbound), "failed(deviceUnbound)"},
        {failedState(Failure::accountMismatch), "failed(accountMismatch)"},
    };
    // Each state prints as its alternative's name, and failures print as failed(reason).
    for (const auto& [state, text] : states) EXPECT_EQ(handshakeStateText(state), text);

    // Action texts are joined with commas and no spaces, and an empty list gives an empty string.
    EXPECT_EQ(handshakeActionsText({}), "");
    EXPECT_EQ(handshakeActionsText({eae3(), request(0)}), "sendEAE3,sendFFE0");
    EXPECT_EQ(handshakeActionsText({ff20()}), "sendFF20");
    EXPECT_EQ(handshakeActionsText({ff92()}), "requestFF92");
    EXPECT_EQ(handshakeActionsText({ready()}), "ready");
    EXPECT_EQ(handshakeActionsText({failed(Failure::deviceUnbound)}), "failed(deviceUnbound)");
}

}  // namespace
}  // namespace qzble
