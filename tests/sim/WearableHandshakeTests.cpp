/*
 * Tests WearableHandshake, which answers a VirtualWearable's connection and pairing requests from
 * a WearableHandshakeScript. decide is checked as a pure rule over bound user, request status and
 * user ID. readConnectionRequest is checked on a well-formed frame and on a short one. One test
 * plays a full system-pairing exchange through the radio on a manual clock.
 */
#include <gtest/gtest.h>

#include "PhoneHarness.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/link/BLEFrameParser.hpp"
#include "qzble/support/Hex.hpp"
#include "sim/WearableHandshake.hpp"

namespace qzble::sim {
namespace {

using namespace std::chrono_literals;

TEST(WearableHandshakeRule, AnswersEachRequestByTheDevicesAccount) {
    struct Case {
        const char* name;
        std::optional<std::string> boundTo;
        std::uint8_t status;
        std::uint8_t result;
        std::optional<std::string> boundAfter;
    };
    // Requests come from user u1: an unbound device binds u1 only on a first connection (status 0)
    // and answers 3 when the phone claims a binding; a device bound to u1 answers 0 either way;
    // one bound to u2 answers 4 and keeps u2.
    const Case cases[] = {
        {"unboundFirstConnection", std::nullopt, 0, 0, "u1"},
        {"unboundButPhoneClaimsBinding", std::nullopt, 1, 3, std::nullopt},
        {"boundToTheUser", "u1", 1, 0, "u1"},
        {"boundToTheUserFirstConnection", "u1", 0, 0, "u1"},
        {"boundToAnother", "u2", 1, 4, "u2"},
    };
    auto radio = platform::SimulatedRadio::make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WearableHandshakeScript script;
        script.boundUserID = c.boundTo;
        // Each case installs its player on a new wearable, so no binding carries over between
        // cases.
        auto player = WearableHandshake::install(VirtualWearable::make(radio), script);
        EXPECT_EQ(player->decide({c.status, "Phone", "u1"}), c.result);
        EXPECT_EQ(player->boundUserID(), c.boundAfter);
    }
}

TEST(WearableHandshakeRule, ReadsOnlyWellFormedRequests) {
    const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
    const auto request = BLEFrameParser{}.parse(builder.firstConnectionPairing(1, "Phone", "4242").data);
    ASSERT_TRUE(request);
    EXPECT_EQ(WearableHandshake::readConnectionRequest(*request),
              (WearableConnectionRequest{1, "Phone", "4242"}));
    // The frame parser accepts these bytes, but the request body stops short, so no request is
    // read from it.
    const auto cut = BLEFrameParser{}.parse(*bytesFromHex("AB 00 08 FF E0 80 01 05 50 68"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(WearableHandshake::readConnectionRequest(*cut), std::nullopt);
}

TEST(WearableHandshakePlay, SystemPairingReportsTheBondStatusAfterItsDelay) {
    async::ManualClockScope clock;
    auto radio = platform::SimulatedRadio::make();
    auto wearable = VirtualWearable::make(radio);
    WearableHandshakeScript script;
    // Platform 6 shows up in the phoneSystem answer where the default wearable sends 01, and bond
    // status 2 appears in the bond frame pushed after bondDelay.
    script.platform = 6;
    script.newConnectionPairing = true;
    script.bondStatusAfterPairing = 2;
    script.bondDelay = 2s;
    auto player = WearableHandshake::install(wearable, script);
    PhoneHarness phone(radio, *wearable);
    phone.send(BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).phoneSystem(1));
    EXPECT_EQ(phone.frames(), std::vector<Bytes>{*bytesFromHex("AB 00 08 FF 20 80 06 01 20 01 00")});
    // Waits until the delayed bond push is scheduled, so advancing the clock by 2 s is sure to
    // fire it.
    ASSERT_TRUE(clock->waitForPending(1));
    clock->advance(2s);
    phone.central.flush();
    EXPECT_EQ(phone.frames().back(), *bytesFromHex("AB 00 04 FF 21 80 02"));

    // The player records the status carried by this EA E3 write, which reads here as false.
    phone.write(*bytesFromHex("EA 00 04 FF E3 01 00"));
    EXPECT_EQ(player->audioPairingStatuses(), std::vector<bool>{false});
}

}  // namespace
}  // namespace qzble::sim
