#pragma once

#include <memory>
#include <utility>
#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;

/// Scrolling bullet comments. Its operations are not built yet; the session holds it so that hosts reach it
/// in one place.
class BarrageService {
  public:
    BarrageService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                   std::shared_ptr<TransferEngine> transferEngine)
        : executor_(std::move(executor)),
          sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)) {}
    BarrageService(const BarrageService&) = delete;
    BarrageService& operator=(const BarrageService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
};

}  // namespace qzble
