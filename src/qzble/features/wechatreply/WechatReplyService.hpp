#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZTransferProgress.hpp"
#include "qzble/model/QZWechatReplyEvent.hpp"

namespace qzble {

class QZBLELogger;
class TransferEngine;

/// Quick replies for a messaging app: the device's requests and reports of this session, and the
/// installs of the avatar, QR-code and emoji packages (built beforehand by the resource package
/// builder). Installs report their failures in the progress stream.
class WechatReplyService {
  public:
    using EventsProvider = std::function<async::AsyncStream<QZBLEEvent>()>;

    /// `logger` hears how many events a stream nobody reads had to drop.
    WechatReplyService(QZBLESessionID sessionID, std::shared_ptr<TransferEngine> transferEngine,
                       EventsProvider eventsProvider, std::shared_ptr<QZBLELogger> logger = nullptr)
        : sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)),
          eventsProvider_(std::move(eventsProvider)),
          logger_(std::move(logger)) {}
    WechatReplyService(const WechatReplyService&) = delete;
    WechatReplyService& operator=(const WechatReplyService&) = delete;

    /// Each call subscribes anew; the stream keeps the newest 1024 undelivered events (what it
    /// drops is counted in one warning line per thousand), ends with the session's event stream,
    /// and ending it ends the subscription.
    async::AsyncStream<QZWechatReplyEvent> events() const;

    async::AsyncThrowingStream<QZTransferProgress> installAvatar(const std::string& path,
                                                                 QZTransferAdapterKind adapter,
                                                                 std::int64_t totalBytes) const;
    async::AsyncThrowingStream<QZTransferProgress> installQrCode(const std::string& path,
                                                                 QZTransferAdapterKind adapter,
                                                                 std::int64_t totalBytes) const;
    async::AsyncThrowingStream<QZTransferProgress> installEmojis(const std::string& path,
                                                                 QZTransferAdapterKind adapter,
                                                                 std::int64_t totalBytes) const;

    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }
    const EventsProvider& eventsProvider() const { return eventsProvider_; }

  private:
    async::AsyncThrowingStream<QZTransferProgress> install(const char* description, const std::string& path,
                                                           QZTransferAdapterKind adapter,
                                                           std::int64_t totalBytes) const;

    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    EventsProvider eventsProvider_;
    std::shared_ptr<QZBLELogger> logger_;
};

}  // namespace qzble
