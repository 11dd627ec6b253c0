#pragma once

#include <memory>
#include <string>
#include <utility>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/features/barrage/BarrageCommandBuilder.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZTransferProgress.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;

/// Scrolling bullet comments: texts with their settings, transfer states and resource installs.
/// Each send is one command, not retried, failing with the executor's error unchanged.
class BarrageService {
  public:
    BarrageService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                   std::shared_ptr<TransferEngine> transferEngine)
        : executor_(std::move(executor)),
          sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)) {}
    BarrageService(const BarrageService&) = delete;
    BarrageService& operator=(const BarrageService&) = delete;

    void sendTransferState(std::int64_t state, std::int64_t errorCode) const;
    void sendBarrageInfo(const BarrageSettings& settings) const;
    /// The engine's progress for one barrage resource file ("barrage-" task), unchanged.
    async::AsyncThrowingStream<QZTransferProgress> installBarrage(const std::string& path,
                                                                  QZTransferAdapterKind adapter,
                                                                  std::int64_t totalBytes) const;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    BarrageCommandBuilder commandBuilder_;
};

}  // namespace qzble
