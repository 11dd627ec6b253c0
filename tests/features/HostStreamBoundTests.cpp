// Streams a host may open and never read: each keeps only the newest undelivered values and
// reports what it dropped in one warning line per thousand.

#include <gtest/gtest.h>

#include <mutex>

#include "common/Eventually.hpp"
#include "common/RecordingLogger.hpp"
#include "qzble/features/calltranslation/CallTranslationService.hpp"
#include "qzble/features/calltranslation/CallTranslationStreamSplitter.hpp"
#include "qzble/features/wechatreply/WechatReplyService.hpp"
#include "qzble/model/QZBLEDeviceEvent.hpp"

namespace qzble {
namespace {

using W = QZWechatReplyEvent;
using E = CallTranslationDeviceEvent;
using Reader = std::function<std::optional<std::int64_t>()>;

/// The session's event and raw-data subscriptions, fed by the test.
struct Source {
    std::mutex mutex;
    std::vector<async::AsyncStream<QZBLEEvent>::Continuation> events;
    std::vector<async::AsyncStream<Bytes>::Continuation> raw;

    template <class T>
    std::function<async::AsyncStream<T>()> provider(
        std::vector<typename async::AsyncStream<T>::Continuation>& into) {
        return [this, &into] {
            auto [stream, feed] = async::AsyncStream<T>::makeStream();
            std::lock_guard lock(mutex);
            into.push_back(feed);
            return std::move(stream);
        };
    }
    bool subscribed() {
        std::lock_guard lock(mutex);
        return !events.empty() || !raw.empty();
    }
};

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
    return [shared, key]() -> std::optional<std::int64_t> {
        auto value = shared->next();
        if (!value) return std::nullopt;
        return key(*value);
    };
}

TEST(HostStreamBounds, AnUnreadStreamKeepsTheNewestAndWarnsOncePerThousandDrops) {
    // The last value sent is the 2001st dropped, so its warning line shows that all went through.
    constexpr std::int64_t kSent = 3025;
    constexpr std::int64_t kKept = 1024;
    struct Row {
        const char* name;
        std::string warning;
        bool raw;
        std::function<Reader(const WechatReplyService&, const CallTranslationService&)> open;
        std::function<void(Source&, std::int64_t)> emit;
    };
    const std::vector<Row> rows = {
        {"quick-reply events", "wechat reply event stream full, events dropped: ", false,
         [](const WechatReplyService& s, const CallTranslationService&) {
             return readerOf(s.events(), [](const W& e) {
                 return static_cast<std::int64_t>(std::get<W::VoiceRequested>(e.value).messageID);
             });
         },
         [](Source& source, std::int64_t i) {
             source.events.at(0).yield(ofSession(QZBLEDeviceEvent{
                 QZBLEDeviceEvent::WechatReply{W{W::VoiceRequested{static_cast<std::uint64_t>(i)}}}}));
         }},
        {"call-translation events", "call translation event stream full, events dropped: ", false,
         [](const WechatReplyService&, const CallTranslationService& s) {
             return readerOf(s.events(), [](const E& e) {
                 return indexOf(*std::get<E::AudioFrame>(e.value).frame.nearOpus);
             });
         },
         [](Source& source, std::int64_t i) {
             source.events.at(0).yield(ofSession(QZBLEDeviceEvent{
                 QZBLEDeviceEvent::CallTranslation{E{E::AudioFrame{{indexed(i), std::nullopt}}}}}));
         }},
        {"call-translation audio", "call translation audio stream full, frames dropped: ", true,
         [](const WechatReplyService&, const CallTranslationService& s) {
             return readerOf(s.audioFrames(CallTranslationGATTProfile{}),
                             [](const CallTranslationAudioFrame& f) { return indexOf(*f.nearOpus); });
         },
         [](Source& source, std::int64_t i) {
             Bytes packet = kNear;
             const Bytes body = indexed(i);
             packet.insert(packet.end(), body.begin(), body.end());
             source.raw.at(0).yield(packet);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Source source;
        const auto logger = std::make_shared<test::RecordingLogger>();
        const WechatReplyService reply(QZBLESessionID("S1"), nullptr,
                                       source.provider<QZBLEEvent>(source.events), logger);
        const CallTranslationService translation(
            nullptr, QZBLESessionID("S1"), source.provider<QZBLEEvent>(source.events),
            source.provider<Bytes>(source.raw), [](const CallTranslationGATTProfile&) {},
            std::make_shared<CallTranslationStreamSplitter>(), logger);
        auto next = row.open(reply, translation);
        ASSERT_TRUE(testing::eventually([&] { return source.subscribed(); }));
        {
            std::lock_guard lock(source.mutex);
            for (std::int64_t i = 0; i < kSent; ++i) row.emit(source, i);
            for (const auto& feed : source.events) feed.finish();
            for (const auto& feed : source.raw) feed.finish();
        }
        const auto warnings = [&] {
            std::vector<std::string> out;
            for (const auto& line : logger->lines())
                if (line.level == QZBLELogLevel::warning) out.push_back(line.message);
            return out;
        };
        ASSERT_TRUE(testing::eventually([&] { return warnings().size() >= 3; })) << warnings().size();
        std::vector<std::int64_t> received;
        while (auto index = next()) received.push_back(*index);
        ASSERT_EQ(static_cast<std::int64_t>(received.size()), kKept);
        EXPECT_EQ(received.front(), kSent - kKept);
        EXPECT_EQ(received.back(), kSent - 1);
        EXPECT_EQ(warnings(),
                  (std::vector<std::string>{row.warning + "1 session=S1", row.warning + "1001 session=S1",
                                            row.warning + "2001 session=S1"}));
    }
}

}  // namespace
}  // namespace qzble
