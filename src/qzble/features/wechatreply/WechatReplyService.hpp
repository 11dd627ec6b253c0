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

class QZBLEEventStream;
class QZBLELogger;
class TransferEngine;

/// Quick replies for a messaging app: the device's requests and reports of this session, and the
/// installs of the avatar, QR-code and emoji packages (built beforehand by the resource package
/// builder). Installs report their failures in the progress stream.
class WechatReplyService {
  public:
    using EventsProvider = std::function<async::AsyncStream<QZBLEEvent>()>;

    /// `sessionEvents` is the session's event stream; `logger` hears how many events a stream
    /// nobody reads had to drop.
    WechatReplyService(QZBLESessionID sessionID, std::shared_ptr<TransferEngine> transferEngine,
                       std::shared_ptr<QZBLEEventStream> sessionEvents,
                       std::shared_ptr<QZBLELogger> logger = nullptr);
    WechatReplyService(const WechatReplyService&) = delete;
    WechatReplyService& operator=(const WechatReplyService&) = delete;

    /// Each call subscribes anew, on the session's event stream itself: its events are picked
    /// there, on the emitting thread, so no task waits for them and no other event is held. The
    /// stream keeps the newest 1024 undelivered events (what it drops is counted in one warning
    /// line per thousand), ends with the session's event stream, and ending it ends the
    /// subscription.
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
    /// A new, unbounded subscription to every event of the session's event stream per call.
    const EventsProvider& eventsProvider() const { return eventsProvider_; }

  private:
    async::AsyncThrowingStream<QZTransferProgress> install(const char* description, const std::string& path,
                                                           QZTransferAdapterKind adapter,
                                                           std::int64_t totalBytes) const;

    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    std::shared_ptr<QZBLEEventStream> sessionEvents_;
    EventsProvider eventsProvider_;
    std::shared_ptr<QZBLELogger> logger_;
};

}  // namespace qzble
