// The device-information service: the initialization and refresh lists byte for byte, when the
// connection request goes out, how failures end or skip steps, and the single queries.

#include <gtest/gtest.h>

#include <algorithm>

#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/session/DeviceInfoService.hpp"
#include "qzble/support/Hex.hpp"
#include "qzble/support/TimeZone.hpp"
#include "session/SessionTestSupport.hpp"

namespace qzble {
namespace {

using sessiontest::ScriptedExecutor;
using testing::hexFrame;

// A fixed instant makes the two time-sync frames of the initialization list reproducible byte for
// byte.
const auto kDate =
    std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600));  // 2026-01-01 UTC

// Every service built here shares the executor the member holds at build time. Each also gets a
// host callback that logs every device ID it is asked about and answers with the current bound
// flag.
struct ServiceTest : ::testing::Test {
    std::shared_ptr<DeviceInfoService> makeService(std::optional<std::string> mac = "C4:11:22:33:44:55",
                                                   std::optional<std::string> deviceID = std::nullopt) {
        QZBLEDeviceInfo info;
        info.name = "QZ Watch";
        info.mac = std::move(mac);
        info.uuid = *UUID::fromString("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
        const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
        // The executor shared_ptr is copied into the service here. A test that later points the
        // member at a fresh executor therefore leaves earlier services on the old one.
        return std::make_shared<DeviceInfoService>(info, executor, DeviceInfoResponseParser{}, builder,
                                                   DeviceInitializationSequence(builder), std::move(deviceID),
                                                   [this](const std::string& id) {
                                                       std::lock_guard lock(askedMutex);
                                                       asked.push_back(id);
                                                       return bound;
                                                   });
    }

    /// Answers every query of the lists as a watch does.
    void answerAll(const char* capabilities = "AB 00 08 FF 20 80 01 00 20 01 00",
                   const char* bond = "AB 00 04 FF 21 80 01") {
        // Answers are keyed by header and command byte. The default capabilities answer has
        // connect flag 00 and the default bond status is 1. Neither triggers a connection request,
        // so the refresh and single-query tests see none.
        executor->answer(0xAB, 0x20, hexFrame(capabilities));
        executor->answer(0xAB, 0x21, hexFrame(bond));
        executor->answer(0xAB, 0x92, hexFrame("AB 00 11 FF 92 80 01 05 21 00 00 04 00 00 00 02 0E 40 21 01"));
        // Battery byte 0x55 is the 85 percent that later tests check.
        executor->answer(0xAB, 0x91, hexFrame("AB 00 05 FF 91 80 01 55"));
        executor->answer(0xAB, 0xA6, hexFrame("AB 00 04 FF A6 80 00"));
        executor->answer(0xAB, 0xA7, hexFrame("AB 00 06 FF A7 80 00 F7 01"));
        executor->answer(0xEA, 0x14, hexFrame("EA 00 08 00 14 01 01 D2 01 D2 00"));
        executor->answer(0xAB, 0xAA, hexFrame("AB 00 05 FF AA 80 51 5A 31"));
        executor->answer(0xAB, 0x9B, hexFrame("AB 00 0D FF 9B 00 00 00 0A 1B 2C 3D 4E 5F 03 01"));
    }

    /// The command bytes of what was sent, as "AB 20" style keys.
    std::vector<std::string> sentKeys() const {
        // Reads byte 4 of every sent frame as the command, so every frame sent must be at least
        // five bytes long.
        std::vector<std::string> keys;
        for (const auto& frame : executor->frames())
            keys.push_back(hexString(ByteView(frame).first(1)) + " " + hexByte(frame[4]));
        return keys;
    }

    // Tests replace this to start from a fresh script; only services made afterwards see the new
    // one.
    std::shared_ptr<ScriptedExecutor> executor = std::make_shared<ScriptedExecutor>();
    bool bound = false;
    std::mutex askedMutex;
    std::vector<std::string> asked;
    const TimeZone shanghai = *TimeZone::named("Asia/Shanghai");
};

// One expected command: the frame bytes, whether it is split into packets, whether it waits for an
// answer, and the header and command byte its answer is matched on.
struct Expected {
    const char* frame;
    bool packetized;
    bool expectsResponse;
    std::optional<std::uint8_t> header;
    std::optional<std::uint8_t> command;
};

// ASSERT on the size returns before indexing past the shorter list. Every command in these lists
// carries 5.0 as its last field.
void expectCommands(const std::vector<BLECommand>& actual, const std::vector<Expected>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].frame);
        EXPECT_EQ(actual[i],
                  (BLECommand{hexFrame(expected[i].frame), expected[i].packetized,
                              expected[i].expectsResponse, expected[i].header, expected[i].command, 5.0}));
    }
}

TEST_F(ServiceTest, InitializationListByteForByte) {
    const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
    // The list is built from the fixed instant and the zone alone, with no service or executor
    // involved.
    const auto list = DeviceInitializationSequence(builder).commands(kDate, shanghai);
    using Step = DeviceInitializationStep;
    // syncCurrentTime appears twice: one unpacketized AB 93 frame and one packetized EA 93 frame.
    // Neither waits for an answer, so neither names a command to match.
    const std::vector<Step> steps{Step::bindDeviceType,
                                  Step::syncCurrentTime,
                                  Step::syncCurrentTime,
                                  Step::requestFirmwareVersion,
                                  Step::requestClassicBluetoothConnectionStatus,
                                  Step::requestPhoneMTU,
                                  Step::requestDeviceSize,
                                  Step::requestDeviceSN,
                                  Step::bondSystem,
                                  Step::requestTemperatureVersion};
    std::vector<Step> actualSteps;
    std::vector<BLECommand> commands;
    for (const auto& entry : list) {
        actualSteps.push_back(entry.step);
        commands.push_back(entry.command);
    }
    EXPECT_EQ(actualSteps, steps);
    // Absent headers mean the request's own first byte: the command queue's rule.
    expectCommands(commands,
                   {{"AB 00 05 FF 20 80 02 01", false, true, std::nullopt, 0x20},
                    {"AB 00 0B FF 93 80 00 07 EA 01 01 08 00 00", false, false, std::nullopt, std::nullopt},
                    {"EA 00 14 FF 93 01 00 01 E0 0D 41 73 69 61 2F 53 68 61 6E 67 68 61 69", true, false,
                     std::nullopt, std::nullopt},
                    {"AB 00 05 FF 92 80 01 01", false, true, std::nullopt, 0x92},
                    {"AB 00 03 FF A6 80", false, true, std::nullopt, 0xA6},
                    {"AB 00 04 FF A7 80 00", false, true, std::nullopt, 0xA7},
                    {"EA 00 03 00 14 01", false, true, 0xEA, 0x14},
                    {"AB 00 03 FF AA 80", false, true, std::nullopt, 0xAA},
                    {"AB 00 04 FF 21 80 00", false, true, std::nullopt, 0x21},
                    {"AB 00 04 FF 9B 80 01", false, true, std::nullopt, 0x9B}});
}

TEST_F(ServiceTest, RefreshListByteForByteAndItsResult) {
    answerAll();
    auto service = makeService();
    const auto info = service->refresh();
    // Refresh sends seven queries and no binding, time, bond or pairing frames. Its firmware
    // request differs from the initialization one only in the last byte, 00 against 01.
    expectCommands(executor->commands(), {{"AB 00 05 FF 92 80 01 00", false, true, std::nullopt, 0x92},
                                          {"AB 00 04 FF 91 80 01", false, true, std::nullopt, 0x91},
                                          {"AB 00 03 FF A6 80", false, true, std::nullopt, 0xA6},
                                          {"AB 00 04 FF A7 80 00", false, true, std::nullopt, 0xA7},
                                          {"EA 00 03 00 14 01", false, true, 0xEA, 0x14},
                                          {"AB 00 03 FF AA 80", false, true, std::nullopt, 0xAA},
                                          {"AB 00 04 FF 9B 80 01", false, true, std::nullopt, 0x9B}});
    EXPECT_EQ(info, service->current());
    // The classic Bluetooth query adds no source; its answer is kept as a flag, read below.
    EXPECT_EQ(info.loadedSources,
              (std::set<QZDeviceInfoSource>{QZDeviceInfoSource::ff92, QZDeviceInfoSource::ff91,
                                            QZDeviceInfoSource::ffA7, QZDeviceInfoSource::ea0014,
                                            QZDeviceInfoSource::ffAA, QZDeviceInfoSource::ff9B}));
    EXPECT_EQ(info.sn, "QZ1");
    EXPECT_EQ(service->isClassicBluetoothConnected(), false);
}

TEST_F(ServiceTest, RefreshStopsAtTheFirstFailureAndKeepsWhatItFolded) {
    answerAll();
    // The battery query comes before A6, so its answer is folded before the failure.
    executor->fail(0xAB, 0xA6, QZBLEError::commandTimedOut(0xA6));
    auto service = makeService();
    EXPECT_THROW(service->refresh(), QZBLEError);
    EXPECT_EQ(sentKeys(), (std::vector<std::string>{"AB 92", "AB 91", "AB A6"}));
    // What was folded before the failure stays; nothing is rolled back.
    EXPECT_EQ(service->current().batteryPercent, 85);

    // An executor with no scripted answers times out the first query, the firmware request, which
    // ends refresh at once.
    auto silent = std::make_shared<ScriptedExecutor>();
    executor = silent;
    auto unanswered = makeService();
    try {
        unanswered->refresh();
        FAIL() << "no answer to the firmware request must fail the refresh";
    } catch (const QZBLEError& error) {
        EXPECT_EQ(error, QZBLEError::commandTimedOut(0x92));
    }
}

// One trigger row: the capabilities and bond answers, whether the policy is on, and what the host
// callback answers. It also holds the key of the request the connection request must follow and
// the status byte that request must carry.
struct PairingCase {
    const char* name;
    const char* capabilities;
    const char* bond;
    bool policyEnabled;
    bool bound;
    /// The request after which the connection request goes out; none for no request.
    const char* after;
    // Status 1 appears only in the rows where the host reports the device bound.
    std::uint8_t status = 0;
};

std::ostream& operator<<(std::ostream& os, const PairingCase& c) {
    return os << c.name;
}

class InitializePairing : public ServiceTest, public ::testing::WithParamInterface<PairingCase> {};

// Capabilities: "platform 1, new pairing" is AB .. 20 80 01 01; platform 3 and 6 likewise.
INSTANTIATE_TEST_SUITE_P(
    Triggers, InitializePairing,
    ::testing::Values(PairingCase{"disabledNeverSends", "AB 00 05 FF 20 80 01 01", "AB 00 04 FF 21 80 00",
                                  false, false, nullptr},
                      PairingCase{"platform1AfterAnnouncement", "AB 00 05 FF 20 80 01 01",
                                  "AB 00 04 FF 21 80 01", true, false, "AB 20"},
                      PairingCase{"platform6AfterAnnouncement", "AB 00 05 FF 20 80 06 01",
                                  "AB 00 04 FF 21 80 01", true, true, "AB 20", 1},
                      PairingCase{"platform3NotFromAnnouncement", "AB 00 05 FF 20 80 03 01",
                                  "AB 00 04 FF 21 80 01", true, false, nullptr},
                      PairingCase{"oldPairingNotFromAnnouncement", "AB 00 05 FF 20 80 01 00",
                                  "AB 00 04 FF 21 80 01", true, false, nullptr},
                      PairingCase{"bond0AfterBondQuery", "AB 00 05 FF 20 80 03 01", "AB 00 04 FF 21 80 00",
                                  true, false, "AB 21"},
                      PairingCase{"bond2AfterBondQuery", "AB 00 05 FF 20 80 01 00", "AB 00 04 FF 21 80 02",
                                  true, true, "AB 21", 1},
                      PairingCase{"bothTriggersSendOnce", "AB 00 05 FF 20 80 01 01", "AB 00 04 FF 21 80 00",
                                  true, false, "AB 20"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows pin down two triggers: a capabilities answer with platform 1 or 6 and connect flag bit
// 0x01 set, or a bond status of 0 or 2. Platform 3, a clear bit or bond 1 trigger nothing, and a
// disabled policy sends nothing at all. When both trigger, the request goes out once, right after
// AB 20, the earlier answer.
TEST_P(InitializePairing, SendsTheConnectionRequestAtMostOnceRightAfterItsTrigger) {
    const auto& c = GetParam();
    answerAll(c.capabilities, c.bond);
    bound = c.bound;
    auto service = makeService();
    QZPairingPolicy policy{c.policyEnabled, 7, std::nullopt, "4242"};
    service->initialize(kDate, shanghai, policy);

    const auto keys = sentKeys();
    // Counting rather than finding catches a second request as well as a missing one.
    const auto requests = std::count(keys.begin(), keys.end(), "AB E0");
    if (!c.after) {
        EXPECT_EQ(requests, 0);
        return;
    }
    ASSERT_EQ(requests, 1);
    const auto at = std::find(keys.begin(), keys.end(), "AB E0");
    EXPECT_EQ(*(at - 1), c.after);
    // The policy's own status is never sent: the host's binding answer is; no phone name in the
    // policy means the device's name.
    const auto request = executor->frames()[static_cast<std::size_t>(at - keys.begin())];
    EXPECT_EQ(request, BLECommandBuilder(BLECommandBuilder::gregorianCalendar())
                           .firstConnectionPairing(c.status, "QZ Watch", "4242")
                           .data);
    // The host is asked exactly once, with the MAC as device ID, since no device ID was given.
    EXPECT_EQ(asked, std::vector<std::string>{"C4:11:22:33:44:55"});
}

TEST_F(ServiceTest, DeviceIDFallsBackFromGivenToMacToUpperCaseUuid) {
    EXPECT_EQ(makeService("C4:11:22:33:44:55", "host-key")->deviceID(), "host-key");
    EXPECT_EQ(makeService("C4:11:22:33:44:55")->deviceID(), "C4:11:22:33:44:55");
    auto noMac = makeService(std::nullopt);
    // With neither an ID nor a MAC, the UUID string is upper-cased.
    EXPECT_EQ(noMac->deviceID(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    answerAll("AB 00 05 FF 20 80 01 01");
    noMac->initialize(kDate, shanghai, QZPairingPolicy::firstConnection());
    // That fallback ID is also what the host callback receives when the connection request is
    // built.
    EXPECT_EQ(asked, std::vector<std::string>{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"});
}

TEST_F(ServiceTest, InitializeSkipsTimedOutStepsAndTheRequestButStopsAtOtherFailures) {
    // Connect flag 01 makes the capabilities answer trigger a connection request.
    answerAll("AB 00 05 FF 20 80 01 01");
    executor->fail(0xAB, 0x92, QZBLEError::commandTimedOut(0x92));
    executor->fail(0xAB, 0xE0, QZBLEError::commandTimedOut(0xE0));
    auto service = makeService();
    const auto info = service->initialize(kDate, shanghai, QZPairingPolicy::firstConnection());
    // A timed-out firmware query and a timed-out connection request are both skipped, so all ten
    // steps still run: ten plus the one request.
    EXPECT_EQ(executor->commands().size(), 11u) << "every step and one connection request";
    EXPECT_FALSE(info.loadedSources.contains(QZDeviceInfoSource::ff92));
    // Steps after the skipped one still fold, down to the FF9B answer, the last.
    EXPECT_TRUE(info.loadedSources.contains(QZDeviceInfoSource::ff9B));

    auto failing = std::make_shared<ScriptedExecutor>();
    executor = failing;
    answerAll();
    // A lost link is not a timeout: initialization throws and sends nothing after the MTU query.
    executor->fail(0xAB, 0xA7, QZBLEError::disconnectedDuringCommand());
    auto stopped = makeService();
    try {
        stopped->initialize(kDate, shanghai, QZPairingPolicy::firstConnection());
        FAIL() << "a lost link must end the initialization";
    } catch (const QZBLEError& error) {
        EXPECT_EQ(error, QZBLEError::disconnectedDuringCommand());
    }
    EXPECT_EQ(sentKeys().back(), "AB A7");
    // The firmware answer folded before the failure stays in the current state.
    EXPECT_TRUE(stopped->current().loadedSources.contains(QZDeviceInfoSource::ff92));

    auto rejecting = std::make_shared<ScriptedExecutor>();
    executor = rejecting;
    answerAll("AB 00 05 FF 20 80 01 01");
    // A write failure on the request also ends initialization. The request goes right after AB 20,
    // so the time sync and every later step are never sent.
    executor->fail(0xAB, 0xE0, QZBLEError::writeFailed());
    EXPECT_THROW(makeService()->initialize(kDate, shanghai, QZPairingPolicy::firstConnection()), QZBLEError);
    EXPECT_EQ(sentKeys(), (std::vector<std::string>{"AB 20", "AB E0"}));
}

TEST_F(ServiceTest, SingleQueriesFoldOnlyTheirOwnKind) {
    answerAll();
    // Byte 6 of this answer is 01, which counts as connected.
    executor->answer(0xAB, 0xE3, hexFrame("AB 00 04 FF E3 01 01"));
    auto service = makeService();
    EXPECT_EQ(service->refreshBattery(), QZBattery{85});
    EXPECT_FALSE(service->refreshClassicBluetoothStatus());
    EXPECT_TRUE(service->refreshAudioBluetoothStatus());
    // Each single query sends exactly one request; the audio query uses E3, which neither list
    // contains.
    expectCommands(executor->commands(), {{"AB 00 04 FF 91 80 01", false, true, std::nullopt, 0x91},
                                          {"AB 00 03 FF A6 80", false, true, std::nullopt, 0xA6},
                                          {"AB 00 04 FF E3 80 01", false, true, std::nullopt, 0xE3}});
    EXPECT_EQ(service->isAudioBluetoothConnected(), true);

    struct Case {
        const char* name;
        std::optional<Bytes> answer;
    };
    // Three bad answers to the battery query: too short, a well-formed bond answer, and two bytes
    // that are not a frame. Each is reported as invalidResponse.
    for (const auto& c :
         {Case{"short", hexFrame("AB 00 04 FF 91 80 01")},
          Case{"otherKind", hexFrame("AB 00 04 FF 21 80 02")}, Case{"notAFrame", hexFrame("01 02")}}) {
        SCOPED_TRACE(c.name);
        auto other = std::make_shared<ScriptedExecutor>();
        // Every row holds an answer, so the dereference always has a value.
        other->answer(0xAB, 0x91, *c.answer);
        executor = other;
        auto fresh = makeService();
        try {
            fresh->refreshBattery();
            FAIL();
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error, QZBLEError::invalidResponse());
            EXPECT_EQ(toString(error.code()), "ProtocolInvalid");
        }
        // Even the well-formed bond answer is not folded, because it is not the kind the query
        // asked for.
        EXPECT_EQ(fresh->current(), fresh->initialDeviceInfo()) << "nothing folded";
    }
}

TEST_F(ServiceTest, ApplyFoldsAnswersAndIgnoresEverythingElse) {
    auto service = makeService();
    // Frames that are not information answers return nothing and change no state.
    EXPECT_EQ(service->apply(hexFrame("AB 00 05")), std::nullopt);
    EXPECT_EQ(service->apply(hexFrame("AB 00 04 FF 93 80 00")), std::nullopt);
    EXPECT_EQ(service->current(), service->initialDeviceInfo());
    // 0x2A is 42, which apply returns as the decoded response and folds into the state.
    const auto response = service->apply(hexFrame("AB 00 05 FF 91 80 01 2A"));
    EXPECT_EQ(response, (DeviceInfoResponse{DeviceInfoResponse::Battery{QZBattery{42}}}));
    EXPECT_EQ(service->current().batteryPercent, 42);

    QZBoundDeviceInfo record;
    record.code = "B-1";
    // updateBoundDeviceInfo returns the updated info, holding the record as given.
    EXPECT_EQ(service->updateBoundDeviceInfo(record).boundDevice, record);
}

TEST_F(ServiceTest, NoLockIsHeldWhileACommandWaits) {
    answerAll();
    auto service = makeService();
    // Everything the router and the host may do while a query waits, from the waiting thread
    // itself: a lock held across the command would deadlock here.
    std::weak_ptr<DeviceInfoService> weak = service;
    // A weak pointer avoids a cycle: the service holds the executor, which would otherwise hold
    // the service through this callback.
    executor->onExecute([weak](const BLECommand& command) {
        auto self = weak.lock();
        // Only the battery query re-enters the service.
        if (!self || command.data[4] != 0x91) return;
        self->apply(hexFrame("AB 00 06 FF A7 80 00 F7 01"));
        self->updateBoundDeviceInfo(QZBoundDeviceInfo{});
        (void)self->current();
        (void)self->isAudioBluetoothConnected();
    });
    EXPECT_EQ(service->refreshBattery(), QZBattery{85});
    // The MTU folded from inside the wait survives the battery fold that follows it.
    EXPECT_EQ(service->current().mtu, 247);
}

TEST_F(ServiceTest, AHostCallbackThatThrowsCountsAsNotBound) {
    answerAll("AB 00 05 FF 20 80 01 01");
    const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
    // No MAC or name is given: the ID is passed directly, and the callback throws instead of
    // answering.
    auto service = std::make_shared<DeviceInfoService>(
        QZBLEDeviceInfo{}, executor, DeviceInfoResponseParser{}, builder,
        DeviceInitializationSequence(builder), "id",
        [](const std::string&) -> bool { throw std::runtime_error("host failure"); });
    service->initialize(kDate, shanghai, QZPairingPolicy{true, 1, "Phone", "7"});
    const auto frames = executor->frames();
    ASSERT_GE(frames.size(), 2u);
    // The second frame is the connection request right after AB 20. It carries status 0, as for an
    // unbound device, and uses the policy's own phone name.
    EXPECT_EQ(frames[1], builder.firstConnectionPairing(0, "Phone", "7").data);
}

}  // namespace
}  // namespace qzble
