// Quick-reply events: only this session's, to every open stream, each stream with a subscription
// of its own on the session's event stream that ends with it.

#include <gtest/gtest.h>

#include "qzble/features/wechatreply/WechatReplyService.hpp"
#include "qzble/model/QZBLEDeviceEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"

namespace qzble {
namespace {

using W = QZWechatReplyEvent;

QZBLEEvent reply(std::string session, W event) {
    return QZBLEEvent{
        QZBLEEvent::SessionDeviceEvent{QZBLESessionID(std::move(session)),
                                       QZBLEDeviceEvent{QZBLEDeviceEvent::WechatReply{std::move(event)}}}};
}

TEST(WechatReplyService, DeliversThisSessionsRequestsToEveryOpenStream) {
    const auto events = std::make_shared<QZBLEEventStream>();
    const WechatReplyService service(QZBLESessionID("S1"), nullptr, events);
    auto first = service.events();
    auto second = service.events();
    EXPECT_EQ(events->subscriberCount(), 2u);
    events->emit(reply("S2", W{W::LoginStateRequested{}}));  // another session
    events->emit(QZBLEEvent{
        QZBLEEvent::DeviceEvent{QZBLEDeviceEvent{QZBLEDeviceEvent::WechatReply{W{W::QrCodeRequested{}}}}}});
    events->emit(QZBLEEvent{QZBLEEvent::SessionDeviceEvent{QZBLESessionID("S1"),
                                                           QZBLEDeviceEvent{QZBLEDeviceEvent::Heartbeat{}}}});
    events->emit(reply("S1", W{W::VoiceRequested{42}}));
    for (auto* stream : {&first, &second}) EXPECT_EQ(stream->next(), W{W::VoiceRequested{42}});

    // Stopping one stream ends its subscription only; a new call subscribes anew.
    first.cancel();
    EXPECT_EQ(events->subscriberCount(), 1u);
    auto third = service.events();
    events->emit(reply("S1", W{W::LogoutRequested{}}));
    EXPECT_EQ(second.next(), W{W::LogoutRequested{}});
    EXPECT_EQ(third.next(), W{W::LogoutRequested{}});

    // The session's end ends every stream, and a stream opened after it ends at once.
    events->finish();
    EXPECT_EQ(second.next(), std::nullopt);
    EXPECT_EQ(third.next(), std::nullopt);
    EXPECT_EQ(service.events().next(), std::nullopt);
}

}  // namespace
}  // namespace qzble
