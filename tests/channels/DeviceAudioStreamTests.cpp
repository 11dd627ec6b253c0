/*
 * Tests the stream packet helpers, the receiver that turns header and data packets into stream
 * events, the router that gives call-recording ownership to one lease at a time, and the audio
 * service run on a real QZRawDataHub and a FileTransChannelService backed by a scripted handler.
 * Receiver tests go through `Receiving`, which records every (ID, code) answer the receiver sends
 * back. Service tests build an `Audio`, publish raw packets on the hub and read events from an
 * observation. They then check the command frames the recording executor kept and the calls that
 * reached the scripted handler.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "channels/AudioTestSupport.hpp"
#include "common/Eventually.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/channels/audio/DeviceAudioStreamOwnershipRouter.hpp"
#include "qzble/channels/audio/DeviceAudioStreamPackets.hpp"
#include "qzble/channels/audio/DeviceAudioStreamReceiver.hpp"
#include "qzble/channels/audio/DeviceAudioStreamService.hpp"
#include "qzble/channels/filetrans/FileTransChannelCoordinator.hpp"
#include "qzble/channels/filetrans/FileTransChannelService.hpp"
#include "qzble/link/QZRawDataHub.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {
namespace {

using audiotest::control;
using audiotest::data;
using audiotest::header;
using audiotest::kRecordClose;
using audiotest::kRecordOpen;
using channeltest::Step;
using Event = DeviceAudioStreamEvent;
using Events = std::vector<Event>;
using Frames = std::vector<Bytes>;
using namespace std::chrono_literals;

using testing::eventually;

// The packet is 0xA3, then the ID's low 32 bits big-endian, then the code clamped to 0..255. For
// example, -2 and 4294967294 both give FF FF FF FE, 0x1'0000'0001 keeps only 00 00 00 01, code 300
// becomes 0xFF and -3 becomes 0.
TEST(DeviceAudioStreamPackets, ControlPacketCarriesTheLowIDBitsAndAClampedCode) {
    struct Case {
        std::int64_t id;
        std::int64_t code;
        Bytes packet;
    };
    const std::vector<Case> cases{
        {7, 1, Bytes{0xA3, 0, 0, 0, 7, 1}},
        {4294967294LL, 5, Bytes{0xA3, 0xFF, 0xFF, 0xFF, 0xFE, 5}},
        {-2, 2, Bytes{0xA3, 0xFF, 0xFF, 0xFF, 0xFE, 2}},
        {0x1'0000'0001LL, 6, Bytes{0xA3, 0, 0, 0, 1, 6}},
        {1, 300, Bytes{0xA3, 0, 0, 0, 1, 0xFF}},
        {1, -3, Bytes{0xA3, 0, 0, 0, 1, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeStreamControlPacket(c.id, c.code), c.packet) << c.id << "/" << c.code;
}

// Pieces are `packageSize` long with a shorter last one, so 200 by 80 gives 80, 80, 40. A size of
// zero or less, or one at least as large as the payload, gives the payload whole. An empty payload
// gives no pieces at all.
TEST(DeviceAudioStreamPackets, PayloadSplitting) {
    const Bytes payload(200, 0x11);
    struct Case {
        std::size_t payload;
        std::int64_t packageSize;
        std::vector<std::size_t> pieces;
    };
    const std::vector<Case> cases{
        {200, 80, {80, 80, 40}}, {200, 0, {200}}, {200, -1, {200}},    {200, 200, {200}},
        {200, 500, {200}},       {0, 80, {}},     {160, 80, {80, 80}},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> sizes;
        // Each case takes a prefix of the 200-byte buffer so that one buffer serves every payload
        // length.
        for (const auto& piece : splitPayload(ByteView(payload).first(c.payload), c.packageSize)) {
            sizes.push_back(piece.size());
        }
        EXPECT_EQ(sizes, c.pieces) << c.payload << "/" << c.packageSize;
    }
}

TEST(DeviceAudioStreamPackets, ControlCodesFromRawValues) {
    // Raw values outside the known codes map to nullopt rather than to a default: 0, -1 and 7 have
    // no control code, while 6 is the last one that does.
    EXPECT_EQ(fromRawDeviceAudioStreamCtrl(0), std::nullopt);
    EXPECT_EQ(fromRawDeviceAudioStreamCtrl(-1), std::nullopt);
    EXPECT_EQ(fromRawDeviceAudioStreamCtrl(7), std::nullopt);
    EXPECT_EQ(fromRawDeviceAudioStreamCtrl(6), DeviceAudioStreamCtrl::functionEndResume);
    EXPECT_EQ(fromRawDeviceAudioStreamWakeUpResult(3), DeviceAudioStreamWakeUpResult::busy);
    EXPECT_EQ(fromRawDeviceAudioStreamWakeUpResult(4), std::nullopt);
}

// A receiver whose answers are recorded; a packet goes to the handler its first byte names.
struct Receiving {
    // Each (stream ID, answer code) the receiver sent back, in order.
    std::vector<std::pair<std::int64_t, std::int64_t>> sent;
    DeviceAudioStreamReceiver receiver;
    // The accepted set is handed to the receiver as given; the tests below pass {1} to leave some
    // types unaccepted.
    explicit Receiving(std::optional<std::set<std::int64_t>> accepted = std::nullopt)
        : receiver(std::move(accepted), true,
                   [this](std::int64_t id, std::int64_t code) { sent.emplace_back(id, code); }) {}
    Events operator()(const Bytes& packet) {
        // 0xA2 marks a header; every other first byte, including malformed ones, goes to the data
        // handler.
        return packet[0] == 0xA2 ? receiver.handleHeaderPacket(packet) : receiver.handleDataPacket(packet);
    }
};

Event failed(std::int64_t id, std::int64_t type, std::string reason, std::optional<std::int64_t> status) {
    // A failure carries the stream type, or -1 when none is known, and an optional status taken
    // from the last data packet.
    return Event{Event::Failed{id, type, std::move(reason), status}};
}
// The reason the receiver reports when data names an ID that has no open stream.
const std::string kNoHeader = "stream data received before stream header";

TEST(DeviceAudioStreamReceiver, HeaderOpensAStreamAndIsAnswered) {
    Receiving r;
    // Header layout traced: A2, ID 00 00 00 07 = 7, type 00 01 = 1, slice size 00 50 = 80, then 00
    // 00 10 00 = 4096, which gives Started{7, 1, 80, 4096} and the answer (7, 1).
    EXPECT_EQ(r(Bytes{0xA2, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x50, 0x00, 0x00, 0x10, 0x00}),
              (Events{Event{Event::Started{7, 1, 80, 4096}}}));
    EXPECT_EQ(r.sent, (std::vector<std::pair<std::int64_t, std::int64_t>>{{7, 1}}));
    // Seven to twelve bytes: nothing at all.
    const Bytes full = header(8, 1, 80, 1);
    // Headers cut to 7 through 12 bytes are dropped silently: no event and no answer, so `sent`
    // stays at one.
    for (std::size_t size = 7; size < 13; ++size) {
        EXPECT_TRUE(r(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size))).empty()) << size;
    }
    EXPECT_EQ(r.sent.size(), 1u);
    // IDs are unsigned here.
    EXPECT_EQ(r(header(0xFFFFFFFEu, 2, 10, 0)), (Events{Event{Event::Started{4294967294LL, 2, 10, 0}}}));
    EXPECT_EQ(r.sent.back(), (std::pair<std::int64_t, std::int64_t>{4294967294LL, 1}));
    EXPECT_TRUE(r.receiver.streams().contains(4294967294LL));
}

TEST(DeviceAudioStreamReceiver, DataIsSlicedAndTheLastPacketEndsTheStream) {
    struct Case {
        const char* name;
        std::uint16_t type;
        std::uint8_t status;
        std::size_t payload;
        Events tail;                                                 // after the data events
        std::vector<std::pair<std::int64_t, std::int64_t>> answers;  // after the start answer
    };
    // Status 0 means more data follows, 1 is a normal end, and any other value is an abnormal end.
    // A normal photo end is answered with 2 and an abnormal recording end with 5, while assistant
    // voice (type 1) ends get no answer either way.
    const std::vector<Case> cases{
        {"more follows", 17, 0, 200, {}, {}},
        {"last of a photo", 2, 1, 0, {Event{Event::Ended{7, 2, {}, 1}}}, {{7, 2}}},
        {"last of assistant voice", 1, 1, 0, {Event{Event::Ended{7, 1, {}, 1}}}, {}},
        {"abnormal end of a recording", 17, 7, 200, {failed(7, 17, "stream ended abnormally", 7)}, {{7, 5}}},
        {"abnormal end of assistant voice", 1, 9, 0, {failed(7, 1, "stream ended abnormally", 9)}, {}},
    };
    for (const auto& c : cases) {
        Receiving r;
        r(header(7, c.type, 80, 0));
        const auto events = r(data(7, 10, c.status, c.payload));
        Events expected;
        // Rounds up: 200 bytes make 3 slices of 80, 80 and 40 with indices 10, 11 and 12, and 0
        // bytes make none.
        const std::size_t pieces = (c.payload + 79) / 80;
        for (std::size_t i = 0; i < pieces; ++i) {
            const std::size_t size = std::min<std::size_t>(80, c.payload - 80 * i);
            Bytes bytes;
            // The expected bytes assume `data()` fills the payload with its own byte offsets.
            for (std::size_t b = 0; b < size; ++b) bytes.push_back(static_cast<std::uint8_t>(80 * i + b));
            expected.push_back(
                Event{Event::Data{7, c.type, bytes, static_cast<std::int64_t>(10 + i), c.status}});
        }
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(events, expected) << c.name;
        auto answers = c.answers;
        // Every case starts with the (7, 1) answer to the opening header.
        answers.insert(answers.begin(), {7, 1});
        EXPECT_EQ(r.sent, answers) << c.name;
        // Only a packet with status 0 leaves the stream in the table; any end, normal or not,
        // removes it.
        EXPECT_EQ(r.receiver.streams().contains(7), c.status == 0) << c.name;
    }
}

TEST(DeviceAudioStreamReceiver, CallRecordingStreamsAreLeftToTheCallRecording) {
    Receiving r(std::set<std::int64_t>{1});
    // Type 0x10 belongs to the call recording: its header, data and end packets yield no events
    // and no answers.
    EXPECT_TRUE(r(header(5, 0x10, 8, 0)).empty());
    EXPECT_TRUE(r(data(5, 0, 0, 8)).empty());
    EXPECT_TRUE(r(data(5, 1, 1, 0)).empty());
    EXPECT_TRUE(r.sent.empty());
    // After the status-1 packet the ID is no longer handed off, so further data counts as an
    // unknown stream with type -1.
    EXPECT_EQ(r(data(5, 2, 0, 8)), Events{failed(5, -1, kNoHeader, std::nullopt)});
    // A header of another type takes the ID back.
    r(header(6, 0x10, 8, 0));
    EXPECT_TRUE(r.receiver.externallyOwnedStreamIDs().contains(6));
    // A header of an accepted type for a handed-off ID removes it from the external set and opens
    // the stream here.
    r(header(6, 1, 8, 0));
    EXPECT_FALSE(r.receiver.externallyOwnedStreamIDs().contains(6));
    EXPECT_TRUE(r.receiver.streams().contains(6));
}

TEST(DeviceAudioStreamReceiver, UnacceptedTypesAndUnknownStreams) {
    Receiving r(std::set<std::int64_t>{1});
    // An unaccepted type fails at once and is answered with code 5; no stream is kept, so its data
    // then reports a missing header.
    EXPECT_EQ(r(header(3, 2, 8, 0)), Events{failed(3, 2, "unsupported stream type", std::nullopt)});
    EXPECT_EQ(r.sent, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 5}}));
    EXPECT_EQ(r(data(3, 0, 0, 4)), Events{failed(3, -1, kNoHeader, std::nullopt)});
    // Five to seven bytes: nothing, known stream or not.
    r(header(4, 1, 8, 0));
    const Bytes known = data(4, 0, 1, 0);
    const Bytes unknown = data(9, 0, 1, 0);
    // Data packets of 5 to 7 bytes are dropped before the ID is looked up. That is why the
    // status-1 packets for stream 4 never close it.
    for (std::size_t size = 5; size < 8; ++size) {
        const auto end = static_cast<std::ptrdiff_t>(size);
        EXPECT_TRUE(r(Bytes(known.begin(), known.begin() + end)).empty()) << size;
        EXPECT_TRUE(r(Bytes(unknown.begin(), unknown.begin() + end)).empty()) << size;
    }
    EXPECT_TRUE(r.receiver.streams().contains(4));
}

TEST(DeviceAudioStreamReceiver, FailingAnswerFailsTheCallButKeepsTheStreamTable) {
    // The answer callback throws on every call.
    DeviceAudioStreamReceiver receiver(std::nullopt, true,
                                       [](std::int64_t, std::int64_t) { throw channeltest::HostError(); });
    EXPECT_THROW(receiver.handleHeaderPacket(header(2, 17, 8, 0)), channeltest::HostError);
    // The header opens the stream before the failing answer, so the stream survives the throw.
    EXPECT_TRUE(receiver.streams().contains(2));
    EXPECT_THROW(receiver.handleDataPacket(data(2, 0, 1, 0)), channeltest::HostError);
    // The ending data packet removes the stream before its answer fails.
    EXPECT_FALSE(receiver.streams().contains(2));
}

TEST(DeviceAudioStreamOwnership, OneCallRecordingOwnerAtATime) {
    auto router = std::make_shared<DeviceAudioStreamOwnershipRouter>();
    // A null lease means someone else already owns the call recording.
    auto lease = router->acquireCallRecordingOwnership();
    ASSERT_NE(lease, nullptr);
    const auto owner = router->callRecordingOwner();
    EXPECT_EQ(router->acquireCallRecordingOwnership(), nullptr);
    // Releasing with an ID that is not the owner's changes nothing.
    router->releaseCallRecordingOwnership(UUID::random());
    EXPECT_EQ(router->callRecordingOwner(), owner);
    lease->release();
    EXPECT_EQ(router->callRecordingOwner(), std::nullopt);
    auto second = router->acquireCallRecordingOwnership();
    ASSERT_NE(second, nullptr);
    // The first lease's release already ran, so the second call must not clear the ownership the
    // new lease holds.
    lease->release();  // twice: the handler ran once, so the new owner stays
    EXPECT_TRUE(router->callRecordingOwner().has_value());
    // Dropping the last reference to an unreleased lease frees the ownership as well.
    second.reset();  // destroyed unreleased
    EXPECT_EQ(router->callRecordingOwner(), std::nullopt);
}

// The audio service on a real hub and a real file-trans channel.
struct Audio {
    std::shared_ptr<QZRawDataHub> hub = std::make_shared<QZRawDataHub>(0);
    std::shared_ptr<channeltest::ScriptedFileTransHandler> handler =
        std::make_shared<channeltest::ScriptedFileTransHandler>();
    std::shared_ptr<FileTransChannelService> fileTrans =
        std::make_shared<FileTransChannelService>(handler, true);
    std::shared_ptr<audiotest::RecordingExecutor> executor = std::make_shared<audiotest::RecordingExecutor>();
    // Each call of the factory makes a new stream from the hub, and the service uses it to get
    // packets for an observation.
    std::shared_ptr<DeviceAudioStreamService> service = std::make_shared<DeviceAudioStreamService>(
        [hub = hub] { return hub->makeStream(); }, fileTrans, executor,
        std::make_shared<DeviceAudioStreamOwnershipRouter>());
    // Lets a handler call left blocked return before the service and channel it runs through are
    // destroyed.
    ~Audio() { handler->releaseBlocked(); }
};

// Frames are 0xEA, a 16-bit big-endian length counting from the fourth byte, 0, then 0x3C, the
// command and its arguments. Byte arguments are clamped, so 300 becomes 0xFF and -1 becomes 0, and
// device-control keeps only the value's low 16 bits (0x51234 gives 12 34). Only LLM text frames
// are packetized.
TEST(DeviceAudioStreamService, CommandFrames) {
    Audio a;
    struct Case {
        std::function<void(DeviceAudioStreamService&)> send;
        Bytes frame;
        bool packetized = false;
    };
    const std::vector<Case> cases{
        {[](auto& s) { s.sendWakeUpResult(DeviceAudioStreamWakeUpResult::previousNotCompleted); },
         Bytes{0xEA, 0, 4, 0, 0x3C, 0x01, 0x02}},
        {[](auto& s) { s.sendWakeUpResult(300); }, Bytes{0xEA, 0, 4, 0, 0x3C, 0x01, 0xFF}},
        {[](auto& s) { s.sendRecordStatus(true); }, kRecordOpen},
        {[](auto& s) { s.sendRecordStatus(false); }, kRecordClose},
        {[](auto& s) { s.sendVad(); }, Bytes{0xEA, 0, 4, 0, 0x3C, 0x05, 0x01}},
        {[](auto& s) { s.sendTtsStatus(true); }, Bytes{0xEA, 0, 4, 0, 0x3C, 0x08, 0x01}},
        {[](auto& s) { s.sendTtsStatus(false); }, Bytes{0xEA, 0, 4, 0, 0x3C, 0x08, 0x02}},
        {[](auto& s) { s.sendLlmText("ab", true); }, Bytes{0xEA, 0, 7, 0, 0x3C, 0x06, 0x01, 0x00, 0x61, 0x62},
         true},
        {[](auto& s) { s.sendLlmText("", false); }, Bytes{0xEA, 0, 5, 0, 0x3C, 0x06, 0x00, 0x00}, true},
        {[](auto& s) { s.sendLlmTextEnd(true); }, Bytes{0xEA, 0, 5, 0, 0x3C, 0x06, 0x01, 0x01}},
        {[](auto& s) { s.sendLlmError(-1); }, Bytes{0xEA, 0, 4, 0, 0x3C, 0x07, 0x00}},
        {[](auto& s) { s.sendDeviceControl(0x1234, true); },
         Bytes{0xEA, 0, 6, 0, 0x3C, 0x04, 0x12, 0x34, 0x01}},
        {[](auto& s) { s.sendDeviceControl(0x51234, false); },
         Bytes{0xEA, 0, 6, 0, 0x3C, 0x04, 0x12, 0x34, 0x00}},
    };
    // Each send records its command at once, so the commands line up with the cases in order.
    for (const auto& c : cases) c.send(*a.service);
    const auto commands = a.executor->commands();
    ASSERT_EQ(commands.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(commands[i].data, cases[i].frame) << i;
        EXPECT_EQ(commands[i].requiresPacketizing, cases[i].packetized) << i;
        EXPECT_FALSE(commands[i].expectsResponse) << i;
        EXPECT_EQ(commands[i].timeout, 5.0) << i;
    }
}

// Length traced: 65530 text bytes plus 0x3C, command, flag, 0 and the zero byte ahead of them make
// 65535 = 0xFFFF, and 65538 bytes in total. One more byte would need 65536 and cannot be encoded.
TEST(DeviceAudioStreamService, LongestTextFitsAndALongerOneIsRefused) {
    Audio a;
    a.service->sendLlmText(std::string(65530, 'x'), false);
    const auto sent = a.executor->commands().back().data;
    EXPECT_EQ(sent.size(), 65538u);
    EXPECT_EQ(sent[1], 0xFF);
    EXPECT_EQ(sent[2], 0xFF);
    EXPECT_THROW(a.service->sendLlmText(std::string(65531, 'x'), false), QZBLEError);
    // The refused text leaves no command behind.
    EXPECT_EQ(a.executor->commands().size(), 1u);
}

TEST(DeviceAudioStreamService, StreamControlTravelsOnTheFileTransChannel) {
    Audio a;
    // Stream control goes to the file-trans handler's write with split number 0, not to the
    // executor.
    a.service->sendStreamCtrl(7, DeviceAudioStreamCtrl::functionEndResume);
    EXPECT_EQ(a.handler->writes(), Frames{control(7, 6)});
    EXPECT_EQ(a.handler->splitNumbers(), std::vector<std::int64_t>{0});
}

TEST(DeviceAudioStreamService, AssistantObservationSetsUpAnswersAndCleansUpOnce) {
    Audio a;
    auto events = a.service->observeAppLlmOpusAudio(true, DeviceAudioStreamWakeUpResult::success);
    // Setup sends the wake-up result (success, 0x00) and then record-open, after switching the
    // channel on.
    ASSERT_TRUE(eventually([&] { return a.executor->commands().size() == 2; }));
    EXPECT_EQ(a.executor->frames(), (Frames{Bytes{0xEA, 0, 4, 0, 0x3C, 0x01, 0x00}, kRecordOpen}));
    EXPECT_EQ(a.handler->calls(), std::vector<std::string>{"enable"});
    // The empty and unknown packets yield nothing, and the call-recording header is left alone, so
    // the first event is the unaccepted type's failure.
    a.hub->publish(Bytes{});
    a.hub->publish(Bytes{0xAB, 0x00});
    a.hub->publish(header(5, 0x10, 8, 0));  // the call recording's
    a.hub->publish(header(3, 2, 8, 0));     // not accepted
    a.hub->publish(header(4, 1, 8, 0));
    a.hub->publish(data(4, 0, 1, 3));
    EXPECT_EQ(events.next(), failed(3, 2, "unsupported stream type", std::nullopt));
    EXPECT_EQ(events.next(), (Event{Event::Started{4, 1, 8, 0}}));
    EXPECT_EQ(events.next(), (Event{Event::Data{4, 1, Bytes{0, 1, 2}, 0, 1}}));
    EXPECT_EQ(events.next(), (Event{Event::Ended{4, 1, {}, 1}}));
    // Only the two headers are answered; the end of the assistant voice stream is not.
    EXPECT_EQ(a.handler->writes(), (Frames{control(3, 5), control(4, 1)}));
    // The second cancel must not repeat the clean-up: exactly one record-close command and one
    // disable follow.
    events.cancel();
    events.cancel();
    ASSERT_TRUE(eventually([&] { return a.executor->commands().size() == 3; }));
    ASSERT_TRUE(eventually([&] { return a.handler->calls().size() == 4; }));
    EXPECT_EQ(a.executor->frames().back(), kRecordClose);
    EXPECT_EQ(a.handler->calls(), (std::vector<std::string>{"enable", "write", "write", "disable"}));
    EXPECT_TRUE(eventually([&] { return !a.fileTrans->coordinator()->publicOwnerEnabled(); }));
}

TEST(DeviceAudioStreamService, ObservationEndsWithTheSessionFramesAndWithoutCommandsItWasNotAskedFor) {
    Audio a;
    // Without record status the observation sends no commands, but it still switches the channel
    // on and answers headers through it.
    auto events = a.service->observeStreams(false);
    ASSERT_TRUE(eventually([&] { return a.handler->calls().size() == 1; }));
    a.hub->publish(header(1, 17, 0, 0));
    // Finishing the hub ends the event sequence with nullopt, and the clean-up then disables the
    // channel.
    a.hub->finish();
    EXPECT_EQ(events.next(), (Event{Event::Started{1, 17, 0, 0}}));
    EXPECT_EQ(events.next(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return a.handler->calls().size() == 3; }));
    EXPECT_EQ(a.handler->calls(), (std::vector<std::string>{"enable", "write", "disable"}));
    EXPECT_TRUE(a.executor->commands().empty());
}

TEST(DeviceAudioStreamService, FailuresEndTheObservationAfterItsCleanUp) {
    {
        Audio a;
        // Enable fails, so the observation fails before record-open is sent. Its clean-up still
        // sends record-close, but it calls no disable because the channel was never on.
        a.handler->script("enable", Step::fails);
        auto events = a.service->observeStreams(std::set<std::int64_t>{1, 2}, true);
        EXPECT_THROW(events.next(), channeltest::HostError);
        ASSERT_TRUE(eventually([&] { return a.executor->commands().size() == 1; }));
        EXPECT_EQ(a.executor->frames(), Frames{kRecordClose});
        EXPECT_EQ(a.handler->calls(),
                  std::vector<std::string>{"enable"});  // never on, so nothing to switch off
    }
    {
        Audio a;
        auto events = a.service->observeStreams(false);
        ASSERT_TRUE(eventually([&] { return a.handler->calls().size() == 1; }));
        // The answer to the header is the write that fails. The failure ends the observation, and
        // its clean-up still disables the channel.
        a.handler->script("write", Step::fails);
        a.hub->publish(header(1, 17, 0, 0));
        EXPECT_THROW(events.next(), channeltest::HostError);
        ASSERT_TRUE(eventually([&] { return a.handler->calls().size() == 3; }));
        EXPECT_EQ(a.handler->calls().back(), "disable");
    }
}

TEST(DeviceAudioStreamService, OverlappingObservationsShareThePublicOwner) {
    Audio a;
    auto first = a.service->observeStreams(true);
    auto second = a.service->observeStreams(true);
    // Each opens the record status once it has switched the channel on.
    ASSERT_TRUE(eventually([&] { return a.executor->commands().size() == 2; }));
    // Ending the first observation disables the channel while the second still runs.
    first.cancel();
    ASSERT_TRUE(eventually([&] { return !a.fileTrans->coordinator()->channelEnabled(); }));
    // The first to end switched the channel off under the other, as hosts have always seen it.
    EXPECT_EQ(a.handler->calls(), (std::vector<std::string>{"enable", "disable"}));
    a.hub->publish(header(1, 17, 0, 0));
    // The second observation still gets events from its own hub stream.
    EXPECT_EQ(second.next(), (Event{Event::Started{1, 17, 0, 0}}));
}

}  // namespace
}  // namespace qzble
