/*
 * Checks the connection state variant and the snapshots built from it. Table tests read each
 * case's session ID, purpose and disconnect reason, and check equality on both case and payload.
 * `QZDeviceConnectionSnapshot` takes its purpose and reason from the state unless given
 * explicitly. `QZConnectionStateSnapshot` compares the current state together with the per-session
 * map.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "qzble/model/QZConnectionState.hpp"
#include "qzble/model/QZConnectionStateSnapshot.hpp"

namespace qzble {
namespace {

using S = QZConnectionState;
using P = QZConnectionPurpose;
using R = QZDisconnectReason;

// One session ID shared by every case so that only the state case changes between rows.
const QZBLESessionID kID("session-1");

struct StateCase {
    const char* name;
    QZConnectionState state;
    std::optional<QZBLESessionID> sessionID;
    P purpose;
    std::optional<R> reason;
};

// Only connecting, servicesReady, initializing, ready, disconnecting, disconnected and failed
// carry a session ID, and failed may carry none. Purpose is reconnect only for reconnecting and
// firstConnect otherwise. A disconnect reason appears only in disconnected.
TEST(QZConnectionStateTest, SessionIDPurposeAndReasonFollowTheCase) {
    const std::vector<StateCase> table{
        {"idle", S::idle(), std::nullopt, P::firstConnect, std::nullopt},
        {"scanning", S::scanning(), std::nullopt, P::firstConnect, std::nullopt},
        {"connecting", S::connecting(kID), kID, P::firstConnect, std::nullopt},
        {"connected", S::connected(), std::nullopt, P::firstConnect, std::nullopt},
        {"discoveringServices", S::discoveringServices(), std::nullopt, P::firstConnect, std::nullopt},
        {"servicesReady", S::servicesReady(kID), kID, P::firstConnect, std::nullopt},
        {"pairing", S::pairing(), std::nullopt, P::firstConnect, std::nullopt},
        {"initializing", S::initializing(kID), kID, P::firstConnect, std::nullopt},
        {"ready", S::ready(kID), kID, P::firstConnect, std::nullopt},
        {"reconnecting", S::reconnecting(), std::nullopt, P::reconnect, std::nullopt},
        {"disconnecting", S::disconnecting(kID), kID, P::firstConnect, std::nullopt},
        {"disconnected", S::disconnected(kID, R::timeout), kID, P::firstConnect, R::timeout},
        {"failedWithSession", S::failed(kID, QZBLEError::notConnected()), kID, P::firstConnect, std::nullopt},
        {"failedWithoutSession", S::failed(std::nullopt, QZBLEError::notConnected()), std::nullopt,
         P::firstConnect, std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.state.sessionID(), c.sessionID);
        EXPECT_EQ(c.state.connectionPurposeOrDefault(), c.purpose);
        EXPECT_EQ(c.state.disconnectReason(), c.reason);
    }
}

// Equality needs the same case and the same payload. Session IDs compare case-sensitively, so
// "SESSION-1" differs from "session-1", and error messages and optional session IDs count too. A
// default-constructed state equals idle.
TEST(QZConnectionStateTest, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(S::ready(kID), QZConnectionState(S::Ready{kID}));
    EXPECT_NE(S::ready(kID), S::initializing(kID));
    EXPECT_NE(S::ready(kID), S::ready(QZBLESessionID("SESSION-1")));
    EXPECT_NE(S::disconnected(kID, R::manual), S::disconnected(kID, R::timeout));
    EXPECT_EQ(S::failed(kID, QZBLEError::cancelled("x")), S::failed(kID, QZBLEError::cancelled("x")));
    EXPECT_NE(S::failed(kID, QZBLEError::cancelled("x")), S::failed(kID, QZBLEError::cancelled("y")));
    EXPECT_NE(S::failed(kID, QZBLEError::cancelled("x")),
              S::failed(std::nullopt, QZBLEError::cancelled("x")));
    EXPECT_EQ(QZConnectionState(), S::idle());
    EXPECT_EQ(toString(P::firstConnect), "firstConnect");
    EXPECT_EQ(toString(P::reconnect), "reconnect");
}

// When purpose or reason is absent, the snapshot derives it from the state. An explicit value
// always wins: a state disconnected for timeout with an explicit bluetoothPoweredOff stores
// bluetoothPoweredOff. State and timestamp are kept as given.
TEST(QZDeviceConnectionSnapshotTest, FillsAbsentPurposeAndReasonFromTheState) {
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
    struct Case {
        const char* name;
        QZConnectionState state;
        std::optional<P> purpose;
        std::optional<R> reason;
        P expectedPurpose;
        std::optional<R> expectedReason;
    };
    const std::vector<Case> table{
        {"reconnectingDerives", S::reconnecting(), std::nullopt, std::nullopt, P::reconnect, std::nullopt},
        {"readyDerives", S::ready(kID), std::nullopt, std::nullopt, P::firstConnect, std::nullopt},
        {"disconnectedDerivesReason", S::disconnected(kID, R::timeout), std::nullopt, std::nullopt,
         P::firstConnect, R::timeout},
        {"explicitReasonWins", S::ready(kID), std::nullopt, R::manual, P::firstConnect, R::manual},
        {"explicitReasonOverridesState", S::disconnected(kID, R::timeout), std::nullopt,
         R::bluetoothPoweredOff, P::firstConnect, R::bluetoothPoweredOff},
        {"explicitPurposeWins", S::reconnecting(), P::firstConnect, std::nullopt, P::firstConnect,
         std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const QZDeviceConnectionSnapshot snapshot(kID, QZBLEDevice{}, c.state, c.purpose, c.reason, at);
        EXPECT_EQ(snapshot.purpose, c.expectedPurpose);
        EXPECT_EQ(snapshot.disconnectReason, c.expectedReason);
        EXPECT_EQ(snapshot.state, c.state);
        EXPECT_EQ(snapshot.lastUpdatedAt, at);
    }
}

// Snapshots one nanosecond apart are unequal. The whole-state snapshot compares the current state
// and every entry of its per-session map, so a changed entry or an empty map breaks equality.
TEST(QZDeviceConnectionSnapshotTest, SnapshotsCompareEveryFieldExactly) {
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
    const QZDeviceConnectionSnapshot a(kID, QZBLEDevice{}, S::ready(kID), std::nullopt, std::nullopt, at);
    const QZDeviceConnectionSnapshot b(kID, QZBLEDevice{}, S::ready(kID), std::nullopt, std::nullopt,
                                       at + std::chrono::nanoseconds(1));
    EXPECT_NE(a, b);

    QZConnectionStateSnapshot whole{S::ready(kID), {{kID, a}}};
    EXPECT_EQ(whole, (QZConnectionStateSnapshot{S::ready(kID), {{kID, a}}}));
    EXPECT_NE(whole, (QZConnectionStateSnapshot{S::ready(kID), {{kID, b}}}));
    EXPECT_NE(whole, (QZConnectionStateSnapshot{S::ready(kID), {}}));
}

}  // namespace
}  // namespace qzble
