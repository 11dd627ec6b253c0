#pragma once

#include <functional>
#include <memory>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

class TransferEngine;

/// Quick replies for a messaging app. Its operations are not built yet; the session holds it so
/// that hosts reach it in one place.
class WechatReplyService {
  public:
    using EventsProvider = std::function<async::AsyncStream<QZBLEEvent>()>;

    WechatReplyService(QZBLESessionID sessionID, std::shared_ptr<TransferEngine> transferEngine,
                       EventsProvider eventsProvider)
        : sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)),
          eventsProvider_(std::move(eventsProvider)) {}
    WechatReplyService(const WechatReplyService&) = delete;
    WechatReplyService& operator=(const WechatReplyService&) = delete;

    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }
    const EventsProvider& eventsProvider() const { return eventsProvider_; }

  private:
    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    EventsProvider eventsProvider_;
};

}  // namespace qzble
