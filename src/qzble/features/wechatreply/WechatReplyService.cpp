/*
 * Serves the quick-reply feature of one session. events() filters the session's event stream down
 * to its quick-reply events. The install calls turn a file into a generic-file transfer on the
 * transfer engine and return its progress stream; the three public installs differ only in the
 * description string they pass.
 */
#include "qzble/features/wechatreply/WechatReplyService.hpp"

#include "qzble/features/detail/FeatureInstall.hpp"
#include "qzble/features/detail/SessionFeatureEvents.hpp"
#include "qzble/model/QZBLEDeviceEvent.hpp"
#include "qzble/model/detail/DropWarning.hpp"
#include "qzble/transfer/TransferEngine.hpp"

namespace qzble {

WechatReplyService::WechatReplyService(QZBLESessionID sessionID,
                                       std::shared_ptr<TransferEngine> transferEngine,
                                       std::shared_ptr<QZBLEEventStream> sessionEvents,
                                       std::shared_ptr<QZBLELogger> logger)
    : sessionID_(std::move(sessionID)),
      transferEngine_(std::move(transferEngine)),
      sessionEvents_(std::move(sessionEvents)),
      eventsProvider_(features::subscriptionProvider(sessionEvents_)),
      logger_(std::move(logger)) {}

async::AsyncStream<QZWechatReplyEvent> WechatReplyService::events() const {
    return features::sessionFeatureEvents<QZWechatReplyEvent>(
        sessionEvents_, sessionID_,
        [](const QZBLEDeviceEvent& event) -> std::optional<QZWechatReplyEvent> {
            // Only WechatReply device events pass, unwrapped to their inner event; every other
            // event is skipped.
            if (const auto* reply = event.get_if<QZBLEDeviceEvent::WechatReply>()) return reply->event;
            return std::nullopt;
        },
        detail::dropWarning(logger_, "wechat reply event stream full, events dropped: ",
                            " session=" + sessionID_.rawValue()));
}

async::AsyncThrowingStream<QZTransferProgress> WechatReplyService::install(const char* description,
                                                                           const std::string& path,
                                                                           QZTransferAdapterKind adapter,
                                                                           std::int64_t totalBytes) const {
    // Each install gets a new task id with the "wechat-reply-" prefix. What the transfer reports,
    // failure included, arrives in the returned stream.
    return transferEngine_->start(features::installRequest("wechat-reply-", sessionID_,
                                                           QZTransferKind::genericFile, adapter, path,
                                                           totalBytes, std::string(description)));
}

async::AsyncThrowingStream<QZTransferProgress> WechatReplyService::installAvatar(
    const std::string& path, QZTransferAdapterKind adapter, std::int64_t totalBytes) const {
    return install("wechat_reply_avatar", path, adapter, totalBytes);
}

async::AsyncThrowingStream<QZTransferProgress> WechatReplyService::installQrCode(
    const std::string& path, QZTransferAdapterKind adapter, std::int64_t totalBytes) const {
    return install("wechat_reply_personal", path, adapter, totalBytes);
}

async::AsyncThrowingStream<QZTransferProgress> WechatReplyService::installEmojis(
    const std::string& path, QZTransferAdapterKind adapter, std::int64_t totalBytes) const {
    return install("wechat_reply_emoji", path, adapter, totalBytes);
}

}  // namespace qzble
