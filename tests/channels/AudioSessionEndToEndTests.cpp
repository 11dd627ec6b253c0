// The audio streams and the call recording driven through a session: the virtual wearable's
// audio end sends its packets into the session's inbound frames, and hears the phone's answers
// on the file-trans channel, which it also stands in for.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "channels/AudioTestSupport.hpp"
#include "common/Eventually.hpp"
#include "common/RecordingLogger.hpp"
#include "qzble/async/AsyncStream.hpp"
#include "qzble/channels/audio/DeviceAudioStreamService.hpp"
#include "qzble/channels/callrecording/QZCallRecordingService.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/session/DeviceInfoService.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "qzble/transfer/SessionDependencies.hpp"
#include "session/SessionTestDoubles.hpp"
#include "session/SessionTestSupport.hpp"
#include "sim/WearableAudio.hpp"

namespace qzble {
namespace {

using audiotest::control;
using audiotest::kRecordClose;
using audiotest::kRecordOpen;
using Event = QZCallRecordingOpusEvent;
using Terminal = QZCallRecordingOpusTerminal;
using Frames = std::vector<Bytes>;
using namespace std::chrono_literals;

using testing::eventually;

// One session over a scripted executor whose inbound frames come from the wearable's audio end.
struct AudioSession {
    std::shared_ptr<sessiontest::ScriptedExecutor> device = std::make_shared<sessiontest::ScriptedExecutor>();
    std::shared_ptr<test::RecordingTransport> transport = std::make_shared<test::RecordingTransport>();
    async::AsyncStream<Bytes>::Continuation input;
    std::shared_ptr<sim::WearableAudio> wearable;
    std::shared_ptr<QZBLESession> session;

    AudioSession() {
        // The wearable's send callback feeds the same stream that becomes the session's
        // rawDataStream, so every packet it sends arrives as an inbound frame. input keeps the
        // feed so that the destructor can finish it.
        auto [frames, feed] = async::AsyncStream<Bytes>::makeStream();
        input = feed;
        wearable =
            std::make_shared<sim::WearableAudio>([feed = feed](const Bytes& packet) { feed.yield(packet); });

        QZBLEDevice peripheral;
        peripheral.id = UUID::random();
        peripheral.name = "QZ Watch";
        peripheral.mac = "C4:11:22:33:44:55";
        QZBLEDeviceInfo info;
        info.name = peripheral.name;
        info.mac = peripheral.mac;
        info.uuid = peripheral.id;
        const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());

        QZBLESession::Parameters p;
        p.sessionID = QZBLESessionID{"C4:11:22:33:44:55"};
        p.executor = device;
        p.peripheral = peripheral;
        p.deviceInfo = std::make_shared<DeviceInfoService>(
            info, device, DeviceInfoResponseParser{}, builder, DeviceInitializationSequence(builder),
            std::nullopt, [](const std::string&) { return false; });
        p.transport = transport;
        p.logger = std::make_shared<test::RecordingLogger>();
        p.eventStream = std::make_shared<QZBLEEventStream>();
        p.rawDataStream = std::move(frames);
        // The wearable is the only dependency given; every other slot is null or empty.
        p.dependencies = SessionDependencies({}, nullptr, wearable, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, std::nullopt, std::nullopt);
        // Every connection token counts as active, and a disconnect request does nothing here, so
        // only an explicit disconnect() in a test ends the link.
        p.isConnectionActive = [](const ConnectionToken&) { return true; };
        p.disconnectHandler = [] {};
        p.clientEventStream = std::make_shared<QZBLEEventStream>();
        session = QZBLESession::make(std::move(p));
    }
    // The link ends with the fixture, as a real one does, so the session's consumers let go of it.
    ~AudioSession() { input.finish(); }

    // Keeps the commands whose first byte is 0xEA and fifth byte is 0x3C, the bytes that
    // kRecordOpen and kRecordClose share, so tests can compare just that family in order. The size
    // check keeps index 4 in range.
    Frames assistantCommands() const {
        Frames out;
        for (const auto& command : device->commands()) {
            if (command.data.size() > 4 && command.data[0] == 0xEA && command.data[4] == 0x3C) {
                out.push_back(command.data);
            }
        }
        return out;
    }
};

std::vector<Event> readAll(QZCallRecordingOpusEventStream::AsyncIterator& iterator) {
    std::vector<Event> out;
    while (auto event = iterator.next()) out.push_back(*event);
    return out;
}

// Skips events up to Ready, or up to a Terminal if the recording ended before Ready, so packets
// are sent only once the recording is listening.
void readThroughReady(QZCallRecordingOpusEventStream::AsyncIterator& iterator) {
    while (auto event = iterator.next()) {
        if (event->is<Event::Ready>() || event->is<Event::Terminal>()) return;
    }
}

Bytes audio(std::size_t size) {
    Bytes out;
    // Multiplying the index by 7 and truncating to a byte makes neighbouring frames differ, so a
    // dropped or reordered frame changes the joined bytes.
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(i * 7));
    return out;
}

TEST(AudioSessionEndToEnd, CallIsRecordedAcrossWrappedSequenceNumbers) {
    AudioSession s;
    auto operation = s.session->callRecording()->beginOpusStream(64, 5.0);
    auto events = operation.events().makeAsyncIterator();
    readThroughReady(events);
    // An assistant stream runs alongside; the call recording never sees it.
    s.wearable->send(audiotest::header(2, 0x01, 20, 40));
    // 187 bytes in 20-byte packages make nine full frames and a last frame of 7 bytes, ten frames
    // in all.
    const Bytes call = audio(20 * 9 + 7);
    s.wearable->sendStream({0xFFFFFFF0u, 0x10, 20, call, 2, 0xFFFD, std::nullopt, 1});
    const auto seen = readAll(events);
    ASSERT_FALSE(seen.empty());
    // 0xFFFFFFF0 read as a signed 32-bit stream ID is -16, and 20 and 187 match the package size
    // and byte count sent.
    EXPECT_EQ(seen.front(), (Event{Event::Started{QZCallRecordingOpusStreamInfo{-16, 20, 187}}}));
    EXPECT_EQ(seen.back(), Event{Event::Terminal{Terminal::ended()}});
    Bytes joined;
    // Sequence numbers are 16-bit, so from 0xFFFD the frames run FFFD, FFFE, FFFF, then 0 up to 6.
    // The uint16_t counter wraps the same way.
    std::uint16_t expected = 0xFFFD;
    for (const auto& event : seen) {
        if (const auto* frame = event.get_if<Event::Frame>()) {
            EXPECT_EQ(frame->frame.sequence, expected);
            EXPECT_EQ(frame->frame.streamID, -16);
            ++expected;
            joined.insert(joined.end(), frame->frame.opusData.begin(), frame->frame.opusData.end());
        }
    }
    EXPECT_EQ(expected, 7);  // ten frames from 0xFFFD on
    EXPECT_EQ(joined, call);
    // The call stream gets two control answers, codes 1 then 2, and the assistant stream gets
    // none.
    EXPECT_EQ(s.wearable->answers(), (Frames{control(0xFFFFFFF0u, 1), control(0xFFFFFFF0u, 2)}));
    // The record status is opened and closed exactly once, and the audio channel is off again
    // afterwards.
    EXPECT_EQ(s.assistantCommands(), (Frames{kRecordOpen, kRecordClose}));
    EXPECT_FALSE(s.wearable->channelEnabled());
}

TEST(AudioSessionEndToEnd, GapInTheNumberingFailsTheRecordingAndTellsTheDevice) {
    AudioSession s;
    auto operation = s.session->callRecording()->beginOpusStream(64, 5.0);
    auto events = operation.events().makeAsyncIterator();
    readThroughReady(events);
    // 60 bytes in 10-byte packages, numbered from 100. The scripted numbering breaks so that 103
    // arrives where 102 is due, which the failure below reports.
    s.wearable->sendStream({9, 0x10, 10, audio(60), 1, 100, 2, 1});
    EXPECT_EQ(operation.awaitTerminal(),
              Terminal::failed({QZCallRecordingOpusFailure::SequenceDiscontinuity{102, 103}}));
    // After the opening code 1, the device hears code 5 instead of the code 2 a clean stream gets,
    // and the record status is still closed.
    EXPECT_EQ(s.wearable->answers(), (Frames{control(9, 1), control(9, 5)}));
    EXPECT_EQ(s.assistantCommands(), (Frames{kRecordOpen, kRecordClose}));
}

TEST(AudioSessionEndToEnd, DisconnectMidCallEndsTheRecordingQuietly) {
    AudioSession s;
    auto operation = s.session->callRecording()->beginOpusStream(64, 5.0);
    auto events = operation.events().makeAsyncIterator();
    readThroughReady(events);
    s.wearable->sendStream({5, 0x10, 10, audio(30), 1, 0, std::nullopt, std::nullopt});
    // Reading through frame 2 puts the disconnect after the data has arrived but, as the answers
    // show, before the stream's closing answer.
    while (auto event = events.next()) {
        if (event->is<Event::Frame>() && event->get_if<Event::Frame>()->frame.sequence == 2) break;
    }
    s.session->disconnect();
    EXPECT_EQ(operation.awaitTerminal(), Terminal::disconnected());
    EXPECT_EQ(s.wearable->answers(), Frames{control(5, 1)});
    // No close command is sent after a disconnect, so kRecordOpen stays the only one.
    EXPECT_EQ(s.assistantCommands(), Frames{kRecordOpen});
    // A recording begun on a disconnected session ends at once with the same terminal.
    EXPECT_EQ(s.session->callRecording()->beginOpusStream(64, 5.0).awaitTerminal(), Terminal::disconnected());
}

TEST(AudioSessionEndToEnd, ObservationAnswersItsStreamsAndLeavesTheCallToTheRecording) {
    AudioSession s;
    // Observing turns the wearable's channel on, and the test waits for that before sending.
    auto events = s.session->deviceAudioStream()->observeStreams(false);
    ASSERT_TRUE(eventually([&] { return s.wearable->channelEnabled(); }));
    s.wearable->sendStream({77, 0x10, 10, audio(20), 1, 0, std::nullopt, 1});
    s.wearable->sendStream({78, 0x11, 10, audio(15), 2, 0, std::nullopt, 1});
    using AudioEvent = DeviceAudioStreamEvent;
    // Only stream 78, of type 0x11, shows up. Stream 77 has the type 0x10 used for the call above
    // and is left to the recording.
    EXPECT_EQ(events.next(), (AudioEvent{AudioEvent::Started{78, 0x11, 10, 15}}));
    const auto first = events.next();
    ASSERT_TRUE(first && first->get_if<AudioEvent::Data>());
    // 15 bytes in 10-byte packages give a first data event of 10 bytes, then index 1 with the
    // remaining 5.
    EXPECT_EQ(first->get_if<AudioEvent::Data>()->bytes.size(), 10u);
    const auto second = events.next();
    ASSERT_TRUE(second && second->get_if<AudioEvent::Data>());
    EXPECT_EQ(second->get_if<AudioEvent::Data>()->index, 1);
    EXPECT_EQ(events.next(), (AudioEvent{AudioEvent::Ended{78, 0x11, {}, 1}}));
    // Only stream 78 is answered, with the same codes 1 and 2 that a completed call stream gets in
    // the first test.
    EXPECT_EQ(s.wearable->answers(), (Frames{control(78, 1), control(78, 2)}));
    // Cancelling the observation turns the channel off again, but not at once, so the check polls.
    events.cancel();
    EXPECT_TRUE(eventually([&] { return !s.wearable->channelEnabled(); }));
}

}  // namespace
}  // namespace qzble
