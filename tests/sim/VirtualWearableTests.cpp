/*
 * Exercises a VirtualWearable on a SimulatedRadio as a phone sees it: scanning its advertisement,
 * discovering its GATT services, sending protocol commands and reading the notified answers. Each
 * test builds a wearable from a VirtualWearableConfig and connects through PhoneHarness or
 * CentralHarness. Tests flush or advance the simulated queue before checking events. The wearable
 * records every raw write and every reassembled frame, so tests check both what it received and
 * what it sent back. Answers follow the wearable's current info unless respond, respondWith or
 * neverAnswer replace them.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "PhoneHarness.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/link/BLEAdvertisementParser.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/link/BLEFrameParser.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble::sim {
namespace {

using namespace std::chrono_literals;
using platform::BluetoothUUID;
using platform::SimulatedRadio;

// Unwraps without checking, so every literal passed here must be valid hex text.
Bytes hex(const char* text) {
    return *bytesFromHex(text);
}

// Fixture shared by the tests below; the ManualClockScope is declared first, so it is constructed
// before the radio and the wearables, and time moves only when a test advances it.
class WearableTest : public ::testing::Test {
  protected:
    std::shared_ptr<VirtualWearable> makeWearable(VirtualWearableConfig config = {}) {
        return VirtualWearable::make(radio, std::move(config));
    }

    async::ManualClockScope clock;
    std::shared_ptr<SimulatedRadio> radio = SimulatedRadio::make();
    const BLECommandBuilder builder{BLECommandBuilder::gregorianCalendar()};
};

// ---- advertising and GATT -------------------------------------------------------------------------

struct AdvertisementCase {
    const char* name;
    VirtualWearableConfig config;
    const char* data;
    QZAdvertisementVendor vendor;
    QZAdvertisementDeviceKind kind;
    const char* localName;
};

// Builds a config whose manufacturer data the parser must read back: marker and kind bytes
// (swapped when kindFirst), the MAC, then the code name bytes, as the expected hex in the cases
// shows. Without a localName the scan reports the device name instead, as the watch case expects.
VirtualWearableConfig advertised(std::uint8_t marker, std::uint8_t kind, bool kindFirst,
                                 std::optional<std::string> localName = std::nullopt) {
    VirtualWearableConfig config;
    config.name = "QZ Ring";
    config.localName = std::move(localName);
    config.vendorMarker = marker;
    config.deviceKind = kind;
    config.kindFirst = kindFirst;
    config.mac = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    config.codeName = "ABC";
    return config;
}

class WearableAdvertisement : public WearableTest, public ::testing::WithParamInterface<AdvertisementCase> {};

TEST_P(WearableAdvertisement, ScanSeesTheNameAndManufacturerDataTheParserReads) {
    const auto& c = GetParam();
    auto wearable = makeWearable(c.config);
    testing::CentralHarness phone(radio);
    phone.onQueue([&] { phone.central().scanForPeripherals(false); });
    phone.flush();
    // Exactly one discover event is expected, since this radio carries only the one wearable.
    auto found = phone.delegate()->events(testing::BluetoothEvent::Kind::discover);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].peripheral->identifier(), wearable->identifier());
    EXPECT_EQ(found[0].peripheral->name(), "QZ Ring");
    EXPECT_EQ(found[0].advertisement.localName, c.localName);
    EXPECT_EQ(found[0].advertisement.manufacturerData, hex(c.data));
    // The simulated scan reports -55 for this wearable.
    EXPECT_EQ(found[0].rssi, -55);

    // Feeds the scanned fields back through the production parser, so the test checks that what
    // the wearable advertises is what the app decodes, not only the raw bytes.
    auto device = BLEAdvertisementParser{}.parse(
        found[0].peripheral->identifier(), found[0].peripheral->name(), found[0].advertisement.localName,
        found[0].advertisement.manufacturerData, found[0].rssi);
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->mac, "11:22:33:44:55:66");
    EXPECT_EQ(device->codeName, "ABC");
    EXPECT_EQ(device->advertisement->vendor, c.vendor);
    EXPECT_EQ(device->advertisement->deviceKind, c.kind);
}

// The watch and otherVendor cases share kind byte 0xF0 but decode as watch and tws, so the kind is
// read against the vendor marker; the kindFirst case checks the swapped byte order and an explicit
// local name.
INSTANTIATE_TEST_SUITE_P(
    Configs, WearableAdvertisement,
    ::testing::Values(AdvertisementCase{"watch", advertised(0xFF, 0xF0, false),
                                        "FF F0 11 22 33 44 55 66 00 41 42 43", QZAdvertisementVendor::micro(),
                                        QZAdvertisementDeviceKind::watch(), "QZ Ring"},
                      AdvertisementCase{"kindFirst", advertised(0xFF, 0xF3, true, "Ring-01"),
                                        "F3 FF 11 22 33 44 55 66 00 41 42 43", QZAdvertisementVendor::micro(),
                                        QZAdvertisementDeviceKind::ring(), "Ring-01"},
                      AdvertisementCase{"otherVendor", advertised(0xC0, 0xF0, false),
                                        "C0 F0 11 22 33 44 55 66 00 41 42 43", QZAdvertisementVendor::jieLi(),
                                        QZAdvertisementDeviceKind::tws(), "QZ Ring"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WearableTest, OffersTheConfiguredCommandChannelAndTheUpdateServiceOnRequest) {
    VirtualWearableConfig ispConfig;
    // The isp profile moves the command channel to service 1234 with write FF02 and notify FF04;
    // withFotaService adds the FF12 service whose FF13 to FF15 characteristics are checked below.
    ispConfig.profile = BLEServiceConfiguration::isp();
    ispConfig.withFotaService = true;
    auto isp = makeWearable(ispConfig);
    EXPECT_EQ(isp->serviceUUID(), BluetoothUUID("1234"));
    EXPECT_EQ(isp->writeUUID(), BluetoothUUID("FF02"));
    EXPECT_EQ(isp->notifyUUID(), BluetoothUUID("FF04"));

    PhoneHarness phone(radio, *isp);
    EXPECT_TRUE(phone.ready());
    for (const char* uuid : {"FF13", "FF14", "FF15"}) {
        EXPECT_TRUE(phone.central.discover(phone.peripheral, BluetoothUUID("FF12"), BluetoothUUID(uuid)))
            << uuid;
    }

    // A default config offers the 6e400001 service with its 6e400003 characteristic and, without
    // withFotaService, no FF12 service.
    auto plain = makeWearable();
    testing::CentralHarness other(radio);
    auto peripheral = other.connect(plain->identifier());
    EXPECT_TRUE(other.discover(peripheral, BluetoothUUID("6e400001-b5a3-f393-e0a9-e50e24dcca9e"),
                               BluetoothUUID("6e400003-b5a3-f393-e0a9-e50e24dcca9e")));
    EXPECT_FALSE(other.discover(peripheral, BluetoothUUID("FF12"), BluetoothUUID("FF13")));
}

TEST_F(WearableTest, DestroyingTheWearableTakesItOffTheAir) {
    auto wearable = makeWearable();
    PhoneHarness phone(radio, *wearable);
    const auto id = wearable->identifier();
    // Releasing the test's pointer destroys the wearable, as the null lookup below expects; the
    // flush then delivers the disconnect to the connected phone, which must see it exactly once.
    wearable.reset();
    phone.central.flush();
    EXPECT_EQ(radio->peripheral(id), nullptr);
    EXPECT_EQ(phone.central.delegate()->events(testing::BluetoothEvent::Kind::disconnect).size(), 1u);
}

// ---- system commands ------------------------------------------------------------------------------

struct SystemCase {
    const char* name;
    BLECommand (*command)(const BLECommandBuilder&);
    const char* answer;  // with the default info
};

class SystemCommands : public WearableTest, public ::testing::WithParamInterface<SystemCase> {};

// Checks four things per command: the wearable recorded the exact bytes written, one answer came
// back, it matches the expected hex, and its header and command byte are the ones the phone's
// command queue waits for.
TEST_P(SystemCommands, AnswerWithTheFrameTheQueueMatchesAndTheInfoAsked) {
    const auto& c = GetParam();
    auto wearable = makeWearable();
    PhoneHarness phone(radio, *wearable);
    ASSERT_TRUE(phone.ready());
    const BLECommand command = c.command(builder);
    phone.send(command);

    auto received = wearable->receivedFrames();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rawData, command.data);

    auto frames = phone.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(hexString(frames[0]), c.answer);
    // The command queue pairs the answer with the request by header and command byte.
    ASSERT_GE(frames[0].size(), 5u);
    // A command with no explicit expected header or command byte is matched on its own request, so
    // request bytes 0 and 4 are the fallbacks.
    EXPECT_EQ(frames[0][0], command.expectedResponseHeader.value_or(command.data[0]));
    EXPECT_EQ(frames[0][4], command.expectedResponseCommand.value_or(command.data[4]));
    EXPECT_TRUE(BLEFrameParser{}.parse(frames[0]).has_value());
}

// The answers assume the default info; the battery answer's last byte 0x55 follows batteryPercent,
// as AnswersFollowTheCurrentInfo shows when 200 turns it into 0xC8. deviceSize is the one command
// here answered with the EA header.
INSTANTIATE_TEST_SUITE_P(
    Defaults, SystemCommands,
    ::testing::Values(
        SystemCase{"battery", [](const BLECommandBuilder& b) { return b.batteryLevel(); },
                   "AB 00 05 FF 91 80 01 55"},
        SystemCase{"version", [](const BLECommandBuilder& b) { return b.version(true); },
                   "AB 00 11 FF 92 80 01 05 21 00 00 00 00 00 00 02 0E 40 21 01"},
        SystemCase{"mtu", [](const BLECommandBuilder& b) { return b.phoneMTU(true); },
                   "AB 00 06 FF A7 80 00 F7 01"},
        SystemCase{"serialNumber", [](const BLECommandBuilder& b) { return b.deviceSN(); },
                   "AB 00 0F FF AA 80 51 5A 32 30 32 36 30 30 30 30 30 31"},
        SystemCase{"deviceSize", [](const BLECommandBuilder& b) { return b.deviceSize(); },
                   "EA 00 08 00 14 01 01 D2 01 D2 00"},
        SystemCase{"bond", [](const BLECommandBuilder& b) { return b.bondSystem(); }, "AB 00 04 FF 21 80 01"},
        SystemCase{"phoneSystem", [](const BLECommandBuilder& b) { return b.phoneSystem(2); },
                   "AB 00 08 FF 20 80 01 01 20 01 00"},
        SystemCase{"temperatureVersion", [](const BLECommandBuilder& b) { return b.temperatureVersion(); },
                   "AB 00 0D FF 9B 00 00 00 0A 1B 2C 3D 4E 5F 03 01"},
        SystemCase{"classicStatus",
                   [](const BLECommandBuilder& b) { return b.classicBluetoothConnectionStatus(); },
                   "AB 00 04 FF A6 80 00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WearableTest, PacketizedPairingRequestIsReassembledAndAnswered) {
    auto wearable = makeWearable();
    PhoneHarness phone(radio, *wearable);
    // A long phone name makes the request larger than one write, so the harness sends it in
    // several packets and the wearable must join them before parsing.
    const BLECommand pairing = builder.firstConnectionPairing(1, "A phone with a long name", "4242");
    ASSERT_TRUE(pairing.requiresPacketizing);
    phone.send(pairing);
    EXPECT_GT(wearable->peripheral()->receivedWrites().size(), 1u);

    // Filtering by header 0xAB and command 0xE0 confirms the pieces became a single frame equal to
    // the full request.
    auto received = wearable->receivedFrames(0xAB, 0xE0);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rawData, pairing.data);
    // The final 00 is the default pairing result; AnswersFollowTheCurrentInfo sets it to 3.
    EXPECT_EQ(phone.frames(), (std::vector<Bytes>{hex("AB 00 04 FF E0 80 00")}));
}

TEST_F(WearableTest, AnswersFollowTheCurrentInfo) {
    auto wearable = makeWearable();
    PhoneHarness phone(radio, *wearable);
    auto info = wearable->info();
    info.batteryPercent = 200;
    info.pairingResult = 3;
    // setInfo affects the answers that follow: 200 is sent as 0xC8 and pairing result 3 as 03 in
    // the two frames below.
    wearable->setInfo(info);
    phone.send(builder.batteryLevel());
    phone.send(builder.unbindRequest("Phone"));
    EXPECT_EQ(phone.frames(),
              (std::vector<Bytes>{hex("AB 00 05 FF 91 80 01 C8"), hex("AB 00 04 FF E0 80 03")}));
}

TEST_F(WearableTest, RequestsWithoutAnAnswerAreStillRecorded) {
    auto wearable = makeWearable();
    PhoneHarness phone(radio, *wearable);
    // currentTime yields two commands here, a 0x93 frame and an extended-header one, as the frame
    // count of 3 below shows; neither gets an answer by default.
    for (const auto& command : builder.currentTime(std::chrono::system_clock::now(), *TimeZone::named("UTC")))
        phone.send(command);
    // Silences the battery answer from here on, so the empty notification list shows that all
    // three requests went unanswered.
    wearable->neverAnswer(0xAB, 0x91);
    phone.send(builder.batteryLevel());
    // These bytes are kept in receivedData but do not become a frame, which is why only three
    // frames are counted.
    phone.write(hex("12 34 56"));  // not a frame of the protocol
    EXPECT_TRUE(phone.notifications().empty());
    auto frames = wearable->receivedFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].command, 0x93);
    EXPECT_EQ(frames[1].header, BLEFrameHeader::extended);
    EXPECT_EQ(frames[2].command, 0x91);
    EXPECT_EQ(wearable->receivedData().back(), hex("12 34 56"));
}

// ---- scripted answers and pushed frames -----------------------------------------------------------

TEST_F(WearableTest, ScriptedAnswerIsDelayedOnTheClockAndMaySpanSeveralFrames) {
    auto wearable = makeWearable();
    PhoneHarness phone(radio, *wearable);
    // The scripted answer holds two frames released together 2 s after the request on the manual
    // clock.
    wearable->respond(0xAB, 0x91,
                      WearableAnswer{{hex("AB 00 05 FF 91 80 01 10"), hex("AB 00 05 FF 91 80 01 11")}, 2s});
    phone.send(builder.batteryLevel());
    // One millisecond short of the delay nothing has been notified; the next millisecond reaches 2
    // s and both frames arrive in order.
    phone.central.advance(1999ms);
    EXPECT_TRUE(phone.notifications().empty());
    phone.central.advance(1ms);
    EXPECT_EQ(phone.frames(),
              (std::vector<Bytes>{hex("AB 00 05 FF 91 80 01 10"), hex("AB 00 05 FF 91 80 01 11")}));
}

TEST_F(WearableTest, ResponderSeesTheRequestAndMayDecline) {
    auto wearable = makeWearable();
    PhoneHarness phone(radio, *wearable);
    // The responder runs for every 0xAB 0x92 request and returning nullopt sends nothing; both
    // requests are still recorded, as the count of 2 shows.
    wearable->respondWith(0xAB, 0x92, [](const BLEFrame& request) -> std::optional<WearableAnswer> {
        if (request.payload.back() == 0x00) return std::nullopt;  // only the connection request is answered
        // Echoes the request payload in a standard frame, so the single answer shows the payload
        // of version(true).
        return WearableAnswer{{standardFrame(0x92, request.payload)}, {}};
    });
    phone.send(builder.version(false));
    phone.send(builder.version(true));
    EXPECT_EQ(phone.frames(), (std::vector<Bytes>{hex("AB 00 05 FF 92 80 01 01")}));
    EXPECT_EQ(wearable->receivedFrames(0xAB, 0x92).size(), 2u);
}

TEST_F(WearableTest, LongFramesGoOutAsFirstPacketAndSequencedContinuations) {
    VirtualWearableConfig config;
    auto wearable = makeWearable(config);
    PhoneHarness phone(radio, *wearable);
    Bytes payload(40);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    const Bytes frame = standardFrame(0x51, payload);  // 45 bytes
    wearable->sendFrame(frame);
    phone.central.flush();
    auto notifications = phone.notifications();
    // The default config sends at most 20 bytes per notification: the first 20 bytes of the frame,
    // then continuations that each start with a sequence byte, 0x00 then 0x01, carrying 19 and 6
    // bytes, since 20 + 19 + 6 = 45.
    ASSERT_EQ(notifications.size(), 3u);
    EXPECT_EQ(notifications[0], Bytes(frame.begin(), frame.begin() + 20));
    EXPECT_EQ(notifications[1][0], 0x00);
    EXPECT_EQ(notifications[1].size(), 20u);
    EXPECT_EQ(notifications[2][0], 0x01);
    EXPECT_EQ(notifications[2].size(), 7u);
    // The harness joins the three notifications back into the one frame.
    EXPECT_EQ(phone.frames(), std::vector<Bytes>{frame});

    wearable->sendNotification(hex("AB 00"));  // pushed as is, whatever it is
    phone.central.flush();
    EXPECT_EQ(phone.notifications().back(), hex("AB 00"));
}

TEST_F(WearableTest, ReassemblyStartsAfreshOnEveryLink) {
    auto wearable = makeWearable();
    PhoneHarness phone(radio, *wearable);
    const BLECommand pairing = builder.firstConnectionPairing(1, "A phone with a long name", "4242");
    // Splits the request as the phone would, 20 bytes in the first packet and 19 after a sequence
    // byte in each later one, so only the first piece gets written.
    const BLEPacketizer packetizer(20, 19);
    auto packets = packetizer.packetize(pairing.data);
    phone.write(packets[0]);  // the link drops in the middle of the frame
    // Disconnecting from the wearable side ends the link; the wearable must then drop the
    // half-built frame, otherwise the next request's bytes would be added to it and no lone
    // battery frame would parse.
    wearable->peripheral()->disconnect();
    phone.central.flush();

    // A new harness connects a fresh link to the same wearable.
    PhoneHarness again(radio, *wearable);
    again.send(builder.batteryLevel());
    auto frames = wearable->receivedFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].rawData, builder.batteryLevel().data);
    EXPECT_EQ(again.frames(), (std::vector<Bytes>{hex("AB 00 05 FF 91 80 01 55")}));
}

TEST_F(WearableTest, WritesToOtherCharacteristicsGoToTheirHandler) {
    VirtualWearableConfig config;
    config.withFotaService = true;
    auto wearable = makeWearable(config);
    PhoneHarness phone(radio, *wearable);
    std::vector<Bytes> blocks;
    // FF15 writes go to this handler instead of the frame parser, even when the bytes look like a
    // command frame.
    wearable->setWriteHandler(BluetoothUUID("FF15"),
                              [&](const platform::SimulatedWrite& w) { blocks.push_back(w.data); });
    auto data = phone.central.discover(phone.peripheral, BluetoothUUID("FF12"), BluetoothUUID("FF15"));
    phone.central.onQueue([&] {
        // Written without response on the FF15 characteristic discovered above.
        phone.peripheral->writeValue(hex("AB 00 02 FF 91"), data, platform::WriteType::withoutResponse);
    });
    phone.central.flush();
    EXPECT_EQ(blocks, std::vector<Bytes>{hex("AB 00 02 FF 91")});
    EXPECT_TRUE(wearable->receivedFrames().empty()) << "only the command channel carries frames";
}

}  // namespace
}  // namespace qzble::sim
