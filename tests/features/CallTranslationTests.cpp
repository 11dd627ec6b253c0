// Call translation: the control frames, the audio splitter on the device's packet layouts, and
// the service's event and audio streams over scripted session streams.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/HexFrames.hpp"
#include "qzble/features/calltranslation/CallTranslationCommandBuilder.hpp"
#include "qzble/features/calltranslation/CallTranslationService.hpp"
#include "qzble/features/calltranslation/CallTranslationStreamSplitter.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/QZRawDataHub.hpp"
#include "qzble/model/QZBLEDeviceEvent.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using B = CallTranslationCommandBuilder;
using E = CallTranslationDeviceEvent;

// Counting bytes from `first`, wrapping past FF, so payloads with different starts differ. The
// default of 80 is one side's payload length: the row with 79 bytes after the near header gives no
// frame.
Bytes payload(std::uint8_t first, std::size_t n = 80) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// Joins the parts in order, to build packets from headers and payloads.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The near and far headers share BB CC, so AA BB CC DD holds both, one byte apart.
const Bytes kNear = {0xAA, 0xBB, 0xCC};
const Bytes kFar = {0xBB, 0xCC, 0xDD};

// `translationControl(true)` must equal `openTranslation()`, and `audioChannelControl(false)` must
// equal `closeAudioChannel()`.
TEST(CallTranslationCommands, ControlFramesAreTheFourFixedFrames) {
    const std::vector<std::pair<Bytes, std::string>> rows = {
        {B::openTranslation(), "EA 00 04 00 42 01 01"},
        {B::closeTranslation(), "EA 00 04 00 42 01 00"},
        {B::openAudioChannel(), "EA 00 04 00 42 02 01"},
        {B::closeAudioChannel(), "EA 00 04 00 42 02 00"},
        {B::translationControl(true), "EA 00 04 00 42 01 01"},
        {B::audioChannelControl(false), "EA 00 04 00 42 02 00"},
    };
    for (const auto& [frame, text] : rows) EXPECT_EQ(hexString(frame), text);
}

// The splitter finds each header's first occurrence and takes the 80 bytes after it. A side with
// no header, or fewer than 80 bytes after it, is absent, and no frame exists when both sides are
// absent. Bytes after a payload, such as the trailing EE, are ignored.
TEST(CallTranslationStreamSplitter, TakesEachSideAfterTheFirstOccurrenceOfItsHeader) {
    struct Row {
        std::string name;
        Bytes packet;
        std::optional<CallTranslationAudioFrame> frame;
    };
    // AA BB CC DD: a near header at 0 and a far header at 1, payloads one byte apart.
    const Bytes overlapping = cat({{0xAA, 0xBB, 0xCC, 0xDD}, payload(0x10, 81)});
    // The near payload happens to hold BB CC DD: the far side starts there, not at the real header.
    Bytes nearWithFakeFar = payload(0x20);
    // The comma expressions put BB CC DD at payload offsets 10–12, packet offsets 13–15. So the
    // far payload starts at 16, ahead of the real far header at 83.
    nearWithFakeFar[10] = 0xBB, nearWithFakeFar[11] = 0xCC, nearWithFakeFar[12] = 0xDD;
    const Bytes fakeFarPacket = cat({kNear, nearWithFakeFar, kFar, payload(0x90)});
    const std::vector<Row> rows = {
        {"near only", cat({kNear, payload(1)}), CallTranslationAudioFrame{payload(1), std::nullopt}},
        {"near with 79 bytes", cat({kNear, payload(1, 79)}), std::nullopt},
        {"near then far, 166 bytes", cat({kNear, payload(1), kFar, payload(0x60)}),
         CallTranslationAudioFrame{payload(1), payload(0x60)}},
        {"far only after noise", cat({{0x00, 0x01}, kFar, payload(5), {0xEE}}),
         CallTranslationAudioFrame{std::nullopt, payload(5)}},
        {"overlapping headers", overlapping,
         CallTranslationAudioFrame{Bytes(overlapping.begin() + 3, overlapping.begin() + 83),
                                   Bytes(overlapping.begin() + 4, overlapping.begin() + 84)}},
        {"fake far header inside the near payload", fakeFarPacket,
         CallTranslationAudioFrame{nearWithFakeFar,
                                   Bytes(fakeFarPacket.begin() + 16, fakeFarPacket.begin() + 96)}},
        {"later headers ignored", cat({kNear, payload(1), kNear, payload(9)}),
         CallTranslationAudioFrame{payload(1), std::nullopt}},
        {"no header", payload(0x30, 200), std::nullopt},
        {"header at the very end", cat({payload(0, 10), kFar}), std::nullopt},
        {"empty", {}, std::nullopt},
    };
    // One splitter serves every row, so a row's result cannot depend on packets split before it.
    const CallTranslationStreamSplitter splitter;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(splitter.split(row.packet), row.frame);
        const auto event = splitter.splitEvent(row.packet);
        // `splitEvent` must be present exactly when `split` gives a frame, and must wrap that same
        // frame as an AudioFrame event.
        EXPECT_EQ(event.has_value(), row.frame.has_value());
        if (row.frame) {
            EXPECT_EQ(event, E{E::AudioFrame{*row.frame}});
        }
    }
}

// `execute` throws `unsupported`, so every control frame the service sends must go through
// `writeRaw`. Writes are kept as hex text. Once `failure` is set, each later write throws it and
// records nothing.
class RawRecorder final : public BLECommandExecutor {
  public:
    std::optional<Bytes> execute(const BLECommand&) override { throw QZBLEError::unsupported(); }
    void writeRaw(const Bytes& data) override {
        std::lock_guard lock(mutex);
        if (failure) throw *failure;
        writes.push_back(hexString(data));
    }
    // Guards `writes` and `failure` while `writeRaw` uses them.
    std::mutex mutex;
    std::vector<std::string> writes;
    std::optional<QZBLEError> failure;
};

/// A session's event stream and raw-data hub, fed by the test.
struct ScriptedSession {
    // The service gets these same shared event stream and hub, so whatever the test emits or
    // publishes reaches it.
    std::shared_ptr<QZBLEEventStream> events = std::make_shared<QZBLEEventStream>();
    std::shared_ptr<QZRawDataHub> hub = std::make_shared<QZRawDataHub>(0);
    std::mutex mutex;
    std::vector<CallTranslationGATTProfile> prepared;
    std::optional<QZBLEError> prepareFailure;

    // The preparation callback either throws the scripted `prepareFailure` or records the profile
    // it was asked to prepare, under the mutex. It may run on another thread than the test.
    CallTranslationService service(std::shared_ptr<BLECommandExecutor> executor, std::string id) {
        return CallTranslationService(
            std::move(executor), QZBLESessionID(std::move(id)), events, hub,
            [this](const CallTranslationGATTProfile& profile) {
                std::lock_guard lock(mutex);
                if (prepareFailure) throw *prepareFailure;
                prepared.push_back(profile);
            },
            std::make_shared<CallTranslationStreamSplitter>());
    }
    /// Waits until the hub has `n` subscribers (an audio stream subscribes after its preparation).
    void awaitHubSubscribers(std::size_t n) {
        // Spins with yields for at most a million rounds rather than blocking. The assertion then
        // fails the test if the subscription never arrived.
        for (int i = 0; i < 1'000'000 && hub->subscriberCount() < n; ++i) std::this_thread::yield();
        ASSERT_EQ(hub->subscriberCount(), n);
    }
    // Finishing both sources ends every event and audio stream derived from them.
    void finishAll() {
        events->finish();
        hub->finish();
    }
};

// Wraps a device event with the session it came from, the shape the service filters on.
QZBLEEvent sessionEvent(std::string session, QZBLEDeviceEvent event) {
    return QZBLEEvent{QZBLEEvent::SessionDeviceEvent{QZBLESessionID(std::move(session)), std::move(event)}};
}

// Two streams opened on one service each receive every matching event. Events from session S2, a
// device event with no session, and S1's heartbeat are all dropped. After `finishAll` each stream
// ends with `std::nullopt`.
TEST(CallTranslationService, EventsAreThisSessionsCallTranslationEventsOnly) {
    ScriptedSession session;
    const auto service = session.service(std::make_shared<RawRecorder>(), "S1");
    auto first = service.events();
    auto second = service.events();
    const QZBLEDeviceEvent notConnected{QZBLEDeviceEvent::CallTranslation{E{E::BtNotConnected{}}}};
    const QZBLEDeviceEvent ended{QZBLEDeviceEvent::CallTranslation{E{E::CallEnded{}}}};
    session.events->emit(sessionEvent("S2", notConnected));                   // another session
    session.events->emit(QZBLEEvent{QZBLEEvent::DeviceEvent{notConnected}});  // no session
    session.events->emit(sessionEvent("S1", QZBLEDeviceEvent{QZBLEDeviceEvent::Heartbeat{}}));
    session.events->emit(sessionEvent("S1", notConnected));
    session.events->emit(sessionEvent("S1", ended));
    session.finishAll();
    for (auto* stream : {&first, &second}) {
        EXPECT_EQ(stream->next(), E{E::BtNotConnected{}});
        EXPECT_EQ(stream->next(), E{E::CallEnded{}});
        EXPECT_EQ(stream->next(), std::nullopt);
    }
}

TEST(CallTranslationService, WritesTheFourFramesAndPassesTheWriteErrorOn) {
    ScriptedSession session;
    const auto executor = std::make_shared<RawRecorder>();
    const auto service = session.service(executor, "S1");
    service.openTranslation();
    service.openAudioChannel();
    service.closeAudioChannel();
    service.closeTranslation();
    // Frames are written in call order, one write per call.
    EXPECT_EQ(executor->writes, (std::vector<std::string>{"EA 00 04 00 42 01 01", "EA 00 04 00 42 02 01",
                                                          "EA 00 04 00 42 02 00", "EA 00 04 00 42 01 00"}));
    // The recorder's write error must reach the caller of `openTranslation` unchanged in type.
    executor->failure = QZBLEError::disconnectedDuringCommand();
    EXPECT_THROW(service.openTranslation(), QZBLEError);
    const Bytes packet = cat({kNear, payload(1)});
    // The service's packet split must give the same result as a separate splitter.
    EXPECT_EQ(service.splitAudioStreamPacket(packet), CallTranslationStreamSplitter().split(packet));
}

TEST(CallTranslationService, AudioFramesFollowThePreparedChannel) {
    ScriptedSession session;
    const auto service = session.service(std::make_shared<RawRecorder>(), "S1");
    const CallTranslationGATTProfile profile{std::string(CallTranslationGATTProfile::defaultServiceUUID),
                                             std::string(CallTranslationGATTProfile::defaultWriteUUID),
                                             std::string(CallTranslationGATTProfile::defaultNotifyUUID)};
    // Published before the stream subscribes, so the hub never hands this packet to it.
    session.hub->publish(cat({kNear, payload(9)}));  // before the preparation: never seen
    auto frames = service.audioFrames(profile);
    // Preparation runs before the subscription, so the profile must already be recorded once the
    // count is 1.
    session.awaitHubSubscribers(1);
    {
        std::lock_guard lock(session.mutex);
        EXPECT_EQ(session.prepared, std::vector{profile});
    }
    // A packet with no header yields no frame, and the stream keeps reading.
    session.hub->publish(payload(0, 30));  // no header: skipped, the stream goes on
    session.hub->publish(cat({kNear, payload(1), kFar, payload(2)}));

    // Stopping a consumer ends its subscription.
    auto stopped = service.audioFrames(profile);
    session.awaitHubSubscribers(2);
    // Cancelling must unsubscribe at once: the count is checked right after, with no wait.
    stopped.cancel();
    EXPECT_EQ(session.hub->subscriberCount(), 1u);

    // The frame published before `finish` is still delivered, and only then does the stream end.
    session.hub->finish();
    EXPECT_EQ(frames.next(), (CallTranslationAudioFrame{payload(1), payload(2)}));
    EXPECT_EQ(frames.next(), std::nullopt);
}

// Whatever preparation throws must come out of the first `next()` as an equal error.
TEST(CallTranslationService, AFailedPreparationEndsTheAudioStreamWithItsError) {
    struct Row {
        std::string name;
        QZBLEError error;
    };
    for (const auto& row : std::vector<Row>{{"link without the channel", QZBLEError::unsupported()},
                                            {"discovery failed", QZBLEError::serviceNotFound("busy")}}) {
        SCOPED_TRACE(row.name);
        ScriptedSession session;
        session.prepareFailure = row.error;
        const auto service = session.service(std::make_shared<RawRecorder>(), "S1");
        auto frames = service.audioFrames({});
        try {
            frames.next();
            ADD_FAILURE() << "no error";
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error, row.error);
        }
        // A failed preparation leaves the hub with no subscriber, so no packet is read.
        EXPECT_EQ(session.hub->subscriberCount(), 0u);  // no packet is read
    }
}

}  // namespace
}  // namespace qzble
