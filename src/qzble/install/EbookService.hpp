#pragma once

#include <memory>
#include <utility>
#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;

/// E-books. Its operations are not built yet; the session holds it so that hosts reach it in one place.
class EbookService {
  public:
    EbookService(QZBLESessionID sessionID, std::shared_ptr<TransferEngine> transferEngine,
                 std::shared_ptr<BLECommandExecutor> executor)
        : sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)),
          executor_(std::move(executor)) {}
    EbookService(const EbookService&) = delete;
    EbookService& operator=(const EbookService&) = delete;

    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }
    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble
