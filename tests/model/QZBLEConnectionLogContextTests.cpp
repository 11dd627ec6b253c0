/*
 * Tests how QZBLEConnectionLogContext builds one-line log text from a connection token, an
 * optional MAC, an optional purpose and a start time. The fixture pins the wall clock, so elapsed
 * times depend only on how far the test advances it. The tests check the order of the fields,
 * which optional pieces are left out, how elapsed time is bounded at both ends, and what restarted
 * carries over.
 */
#include <gtest/gtest.h>

#include "qzble/async/Clock.hpp"
#include "qzble/model/ConnectionToken.hpp"
#include "qzble/model/QZBLEConnectionLogContext.hpp"

namespace qzble {
namespace {

class QZBLEConnectionLogContextTest : public ::testing::Test {
  protected:
    // While this scope exists, async::wallNow returns a manual time that moves only when
    // clock->advance is called.
    async::ManualClockScope clock;
    const UUID peripheral = *UUID::fromString("0a1b2c3d-0000-4000-8000-00000000abcd");
    // The token supplies the session ID, the peripheral UUID and generation 12, which the expected
    // lines below repeat.
    const ConnectionToken token{peripheral, QZBLESessionID("AA:BB:CC:DD:EE:FF"), 12};

    QZBLEConnectionLogContext context(std::optional<std::string> mac,
                                      std::optional<QZConnectionPurpose> purpose = std::nullopt) {
        return QZBLEConnectionLogContext(token, std::move(mac), purpose, async::wallNow());
    }
};

TEST_F(QZBLEConnectionLogContextTest, FullLineHasEveryPieceInOrder) {
    auto ctx = context("AA:BB:CC:DD:EE:FF", QZConnectionPurpose::reconnect);
    // 1,234,999 microseconds prints as elapsedMs=1234, so the value is cut down, not rounded up.
    clock->advance(std::chrono::microseconds(1'234'999));
    // The expected order is message, sessionID, peripheralID in upper case, generation (because
    // the last argument is true), mac, purpose, attempt, elapsedMs, errorCode, and then the detail
    // text as given.
    EXPECT_EQ(ctx.logFields("transport connect.timeout", 2, "ConnectTimeout", "timeoutMs=5000", true),
              "transport connect.timeout sessionID=AA:BB:CC:DD:EE:FF "
              "peripheralID=0A1B2C3D-0000-4000-8000-00000000ABCD generation=12 mac=AA:BB:CC:DD:EE:FF "
              "purpose=reconnect attempt=2 elapsedMs=1234 errorCode=ConnectTimeout timeoutMs=5000");
}

TEST_F(QZBLEConnectionLogContextTest, OptionalPiecesAreLeftOut) {
    struct Case {
        const char* name;
        std::optional<std::string> mac;
        std::optional<std::string> detail;
        bool includesGeneration;
        std::string expected;
    };
    const std::string head =
        "m sessionID=AA:BB:CC:DD:EE:FF peripheralID=0A1B2C3D-0000-4000-8000-00000000ABCD";
    // An empty mac is dropped like a missing one, while a whitespace-only mac is printed, giving
    // "mac=" plus its spaces. An empty detail adds nothing, and generation appears only when
    // requested.
    const Case cases[] = {
        {"bare", std::nullopt, "", false, head + " elapsedMs=0"},
        {"empty mac is absent", "", std::nullopt, true, head + " generation=12 elapsedMs=0"},
        {"blank mac stays", "  ", std::nullopt, false, head + " mac=   elapsedMs=0"},
        {"detail kept", std::nullopt, "x=1", false, head + " elapsedMs=0 x=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(context(c.mac).logFields("m", std::nullopt, std::nullopt, c.detail, c.includesGeneration),
                  c.expected);
    }
    // The constructor itself turns an empty MAC into nullopt, not just the formatter.
    EXPECT_FALSE(context("").mac.has_value());
}

// Measured from time_point::min, the true difference would overflow, so elapsedMs is capped at
// duration::max in whole milliseconds.
TEST_F(QZBLEConnectionLogContextTest, ElapsedSaturatesForAStartFarInThePast) {
    const auto ctx = QZBLEConnectionLogContext(token, std::nullopt, std::nullopt,
                                               std::chrono::system_clock::time_point::min());
    const auto expected =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::duration::max())
            .count();
    EXPECT_NE(ctx.logFields("m").find(" elapsedMs=" + std::to_string(expected)), std::string::npos)
        << ctx.logFields("m");
}

TEST_F(QZBLEConnectionLogContextTest, ElapsedNeverNegative) {
    // A start 3 s in the future prints elapsedMs=0, never a negative number.
    const auto ctx = QZBLEConnectionLogContext(token, std::nullopt, std::nullopt,
                                               async::wallNow() + std::chrono::seconds(3));
    EXPECT_NE(ctx.logFields("m").find(" elapsedMs=0"), std::string::npos);
}

TEST_F(QZBLEConnectionLogContextTest, RestartKeepsIdentityAndMac) {
    auto ctx = context("11:22", QZConnectionPurpose::firstConnect);
    clock->advance(std::chrono::seconds(2));
    // The restart takes a new purpose and start time but keeps the session, peripheral, generation
    // and MAC.
    const auto restarted = ctx.restarted(QZConnectionPurpose::reconnect, async::wallNow());
    EXPECT_EQ(restarted.sessionID, ctx.sessionID);
    EXPECT_EQ(restarted.peripheralID, ctx.peripheralID);
    EXPECT_EQ(restarted.generation, ctx.generation);
    EXPECT_EQ(restarted.mac, ctx.mac);
    EXPECT_EQ(restarted.purpose, QZConnectionPurpose::reconnect);
    EXPECT_NE(restarted.logFields("m").find("purpose=reconnect elapsedMs=0"), std::string::npos);
    // The original context keeps its own start, so it still shows the 2 s that passed before the
    // restart.
    EXPECT_NE(ctx.logFields("m").find("elapsedMs=2000"), std::string::npos);
}

}  // namespace
}  // namespace qzble
