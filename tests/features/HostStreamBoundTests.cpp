// Feature streams a host may open: each is fed straight from the session's event stream or raw-data
// hub, so what it holds is its own undelivered values only, the newest of them when nobody reads,
// and what it drops is reported in one warning line per thousand.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/Eventually.hpp"
#include "common/RecordingLogger.hpp"
#include "qzble/features/calltranslation/CallTranslationService.hpp"
#include "qzble/features/calltranslation/CallTranslationStreamSplitter.hpp"
#include "qzble/features/wechatreply/WechatReplyService.hpp"
#include "qzble/link/QZRawDataHub.hpp"
#include "qzble/model/QZBLEDeviceEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"

namespace qzble {
namespace {

using W = QZWechatReplyEvent;
using E = CallTranslationDeviceEvent;

/// The session's event stream and internal raw-data hub, fed by the test as the session's packet
/// router feeds them.
struct Source {
    std::shared_ptr<QZBLEEventStream> events = std::make_shared<QZBLEEventStream>();
    std::shared_ptr<QZRawDataHub> hub = std::make_shared<QZRawDataHub>(0);

    /// One frame of the device that no feature stream asks for: the hub publishes it, and the
    /// event stream carries it twice.
    void otherFrame(const Bytes& frame) const {
        hub->publish(frame);
        events->emit(QZBLEEvent{QZBLEEvent::SessionRawDataReceived{QZBLESessionID("S1"), frame}});
        events->emit(QZBLEEvent{QZBLEEvent::RawDataReceived{frame}});
    }
    void finish() const {
        events->finish();
        hub->finish();
    }
};

/// A stream under test: its next index, waiting at most `timeout` (none: until it ends).
using Reader = std::function<std::optional<std::int64_t>(std::optional<std::chrono::nanoseconds> timeout)>;

/// The index a value carries in its first two bytes.
std::int64_t indexOf(const Bytes& bytes) {
    return bytes.size() < 2 ? -1 : bytes[0] << 8 | bytes[1];
}
/// An Opus-sized payload whose first two bytes carry `i`.
Bytes indexed(std::int64_t i) {
    Bytes out(CallTranslationStreamSplitter::opusPayloadBytes);
    out[0] = static_cast<std::uint8_t>(i >> 8);
    out[1] = static_cast<std::uint8_t>(i & 0xFF);
    return out;
}
const Bytes kNear = {0xAA, 0xBB, 0xCC};

QZBLEEvent ofSession(QZBLEDeviceEvent event) {
    return QZBLEEvent{QZBLEEvent::SessionDeviceEvent{QZBLESessionID("S1"), std::move(event)}};
}

template <class T, class Key>
Reader readerOf(async::AsyncStream<T> stream, Key key) {
    auto shared = std::make_shared<async::AsyncStream<T>>(std::move(stream));
    return [shared, key](std::optional<std::chrono::nanoseconds> timeout) -> std::optional<std::int64_t> {
        auto value = timeout ? shared->next(*timeout) : shared->next();
        if (!value) return std::nullopt;
        return key(*value);
    };
}

/// The services of session S1 over `source`, and the kinds of stream they offer.
struct Services {
    Services(const Source& source, std::shared_ptr<QZBLELogger> logger)
        : reply(QZBLESessionID("S1"), nullptr, source.events, logger),
          translation(
              nullptr, QZBLESessionID("S1"), source.events, source.hub,
              [](const CallTranslationGATTProfile&) {}, std::make_shared<CallTranslationStreamSplitter>(),
              logger) {}
    WechatReplyService reply;
    CallTranslationService translation;
};

struct Kind {
    const char* name;
    std::string warning;
    std::function<Reader(const Services&)> open;
    /// Sends the stream's value with index `i`.
    std::function<void(const Source&, std::int64_t)> send;
};

std::vector<Kind> kinds() {
    return {
        {"quick-reply events", "wechat reply event stream full, events dropped: ",
         [](const Services& s) {
             return readerOf(s.reply.events(), [](const W& e) {
                 return static_cast<std::int64_t>(std::get<W::VoiceRequested>(e.value).messageID);
             });
         },
         [](const Source& source, std::int64_t i) {
             source.events->emit(ofSession(QZBLEDeviceEvent{
                 QZBLEDeviceEvent::WechatReply{W{W::VoiceRequested{static_cast<std::uint64_t>(i)}}}}));
         }},
        {"call-translation events", "call translation event stream full, events dropped: ",
         [](const Services& s) {
             return readerOf(s.translation.events(), [](const E& e) {
                 return indexOf(*std::get<E::AudioFrame>(e.value).frame.nearOpus);
             });
         },
         [](const Source& source, std::int64_t i) {
             source.events->emit(ofSession(QZBLEDeviceEvent{
                 QZBLEDeviceEvent::CallTranslation{E{E::AudioFrame{{indexed(i), std::nullopt}}}}}));
         }},
        {"call-translation audio", "call translation audio stream full, frames dropped: ",
         [](const Services& s) {
             return readerOf(s.translation.audioFrames(CallTranslationGATTProfile{}),
                             [](const CallTranslationAudioFrame& f) { return indexOf(*f.nearOpus); });
         },
         [](const Source& source, std::int64_t i) {
             Bytes packet = kNear;
             const Bytes body = indexed(i);
             packet.insert(packet.end(), body.begin(), body.end());
             source.hub->publish(packet);
         }},
    };
}

/// Opens the stream and waits until it listens (an audio stream subscribes after its preparation).
Reader openListening(const Kind& kind, const Services& services, const Source& source) {
    auto reader = kind.open(services);
    const bool audio = std::string(kind.name) == "call-translation audio";
    EXPECT_TRUE(testing::eventually([&] { return !audio || source.hub->subscriberCount() == 1; }));
    return reader;
}

/// One stream of a kind, open and listening on fresh services of session S1.
struct OpenStream {
    explicit OpenStream(const Kind& kind)
        : services(source, logger), next(openListening(kind, services, source)) {}
    const Source source;
    const std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    const Services services;
    Reader next;
};

std::vector<std::string> warnings(const test::RecordingLogger& logger) {
    std::vector<std::string> out;
    for (const auto& line : logger.lines())
        if (line.level == QZBLELogLevel::warning) out.push_back(line.message);
    return out;
}

TEST(HostStreamBounds, AnUnreadStreamKeepsTheNewestAndWarnsOncePerThousandDrops) {
    // The last value sent is the 2001st dropped, so its warning line shows that all went through.
    constexpr std::int64_t kSent = 3025;
    constexpr std::int64_t kKept = 1024;
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        OpenStream stream(kind);
        for (std::int64_t i = 0; i < kSent; ++i) kind.send(stream.source, i);
        stream.source.finish();
        std::vector<std::int64_t> received;
        while (auto index = stream.next(std::nullopt)) received.push_back(*index);
        ASSERT_EQ(static_cast<std::int64_t>(received.size()), kKept);
        EXPECT_EQ(received.front(), kSent - kKept);
        EXPECT_EQ(received.back(), kSent - 1);
        EXPECT_EQ(warnings(*stream.logger),
                  (std::vector<std::string>{kind.warning + "1 session=S1", kind.warning + "1001 session=S1",
                                            kind.warning + "2001 session=S1"}));
    }
}

// A burst of 200,000 frames of the device, one in a hundred for the stream's reader.
constexpr std::int64_t kBurstFrames = 200'000;
constexpr std::int64_t kFramesPerValue = 100;
constexpr std::int64_t kBurstValues = kBurstFrames / kFramesPerValue;

TEST(HostStreamBounds, ABurstOfOtherFramesLeavesNothingHeldBehindTheStream) {
    // Nobody reads during the burst. Nothing sits between the publisher and the stream, so the
    // moment the burst has been sent the stream holds exactly its newest 1024 values, ready
    // without waiting, and nothing else is on its way: the other frames were turned away as they
    // were published.
    const Bytes other(20, 0x5A);
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        OpenStream stream(kind);
        for (std::int64_t frame = 1, value = 0; frame <= kBurstFrames; ++frame) {
            stream.source.otherFrame(other);
            if (frame % kFramesPerValue == 0) kind.send(stream.source, value++);
        }
        std::vector<std::int64_t> held;
        try {
            while (auto index = stream.next(std::chrono::nanoseconds(0))) held.push_back(*index);
        } catch (const async::TimeoutError&) {
        }
        ASSERT_EQ(held.size(), 1024u);
        EXPECT_EQ(held.front(), kBurstValues - 1024);
        EXPECT_EQ(held.back(), kBurstValues - 1);
        stream.source.finish();
        EXPECT_EQ(stream.next(std::nullopt), std::nullopt);
        EXPECT_EQ(warnings(*stream.logger), std::vector<std::string>{kind.warning + "1 session=S1"});
    }
}

TEST(HostStreamBounds, AReaderThatKeepsUpGetsEveryValueOfABurst) {
    // The reader keeps up: the device never runs more than 512 of its values ahead of it, half the
    // stream's bound, so none may be dropped however many other frames come between.
    constexpr std::int64_t kAhead = 512;
    const Bytes other(20, 0x5A);
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        OpenStream stream(kind);
        std::atomic<std::int64_t> read{0};
        std::vector<std::int64_t> received;
        std::thread reader([&] {
            while (auto index = stream.next(std::nullopt)) {
                received.push_back(*index);
                read.fetch_add(1);
            }
        });
        for (std::int64_t frame = 1, value = 0; frame <= kBurstFrames; ++frame) {
            stream.source.otherFrame(other);
            if (frame % kFramesPerValue != 0) continue;
            while (value - read.load() >= kAhead) std::this_thread::yield();
            kind.send(stream.source, value++);
        }
        stream.source.finish();
        reader.join();
        ASSERT_EQ(static_cast<std::int64_t>(received.size()), kBurstValues);
        for (std::int64_t i = 0; i < kBurstValues; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(warnings(*stream.logger), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace qzble
