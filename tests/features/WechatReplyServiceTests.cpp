// Quick-reply events: only this session's, to every open stream, each stream with a task of its
// own that ends with it.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "qzble/features/wechatreply/WechatReplyService.hpp"
#include "qzble/model/QZBLEDeviceEvent.hpp"

namespace qzble {
namespace {

using W = QZWechatReplyEvent;

struct ScriptedEvents {
    std::mutex mutex;
    std::vector<async::AsyncStream<QZBLEEvent>::Continuation> feeds;

    WechatReplyService::EventsProvider provider() {
        return [this] {
            auto [stream, feed] = async::AsyncStream<QZBLEEvent>::makeStream();
            std::lock_guard lock(mutex);
            feeds.push_back(feed);
            return std::move(stream);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return feeds.size();
    }
    void awaitSubscribers(std::size_t n) {
        for (int i = 0; i < 1'000'000 && count() < n; ++i) std::this_thread::yield();
        ASSERT_GE(count(), n);
    }
    void emit(const QZBLEEvent& event) {
        std::lock_guard lock(mutex);
        for (const auto& feed : feeds) feed.yield(event);
    }
};

QZBLEEvent reply(std::string session, W event) {
    return QZBLEEvent{
        QZBLEEvent::SessionDeviceEvent{QZBLESessionID(std::move(session)),
                                       QZBLEDeviceEvent{QZBLEDeviceEvent::WechatReply{std::move(event)}}}};
}

TEST(WechatReplyService, DeliversThisSessionsRequestsToEveryOpenStream) {
    ScriptedEvents events;
    const WechatReplyService service(QZBLESessionID("S1"), nullptr, events.provider());
    auto first = service.events();
    auto second = service.events();
    events.awaitSubscribers(2);
    events.emit(reply("S2", W{W::LoginStateRequested{}}));  // another session
    events.emit(QZBLEEvent{
        QZBLEEvent::DeviceEvent{QZBLEDeviceEvent{QZBLEDeviceEvent::WechatReply{W{W::QrCodeRequested{}}}}}});
    events.emit(QZBLEEvent{QZBLEEvent::SessionDeviceEvent{QZBLESessionID("S1"),
                                                          QZBLEDeviceEvent{QZBLEDeviceEvent::Heartbeat{}}}});
    events.emit(reply("S1", W{W::VoiceRequested{42}}));
    for (auto* stream : {&first, &second}) EXPECT_EQ(stream->next(), W{W::VoiceRequested{42}});

    // Stopping one stream ends its subscription only; a new call subscribes anew.
    first.cancel();
    const auto terminated = [&] {
        std::lock_guard lock(events.mutex);
        return int{events.feeds[0].isTerminated()} + int{events.feeds[1].isTerminated()};
    };
    for (int i = 0; i < 1'000'000 && terminated() == 0; ++i) std::this_thread::yield();
    EXPECT_EQ(terminated(), 1);  // the two subscriptions may have been made in either order
    auto third = service.events();
    events.awaitSubscribers(3);
    events.emit(reply("S1", W{W::LogoutRequested{}}));
    EXPECT_EQ(second.next(), W{W::LogoutRequested{}});
    EXPECT_EQ(third.next(), W{W::LogoutRequested{}});

    // The session's end ends every stream.
    {
        std::lock_guard lock(events.mutex);
        for (const auto& feed : events.feeds) feed.finish();
    }
    EXPECT_EQ(second.next(), std::nullopt);
    EXPECT_EQ(third.next(), std::nullopt);
}

}  // namespace
}  // namespace qzble
