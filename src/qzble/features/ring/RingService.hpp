/*
 * Holds the ring-tone feature's dependencies and gives each back through a const accessor: the
 * command executor, the session id, the transfer engine and a command builder. It sends nothing
 * itself and has no operations of its own.
 */
#pragma once

#include <memory>
#include <utility>
#include "qzble/features/ring/RingCommandBuilder.hpp"
#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;

/// Custom ring tones. Its operations are not built yet; the session holds it so that hosts reach it in one
/// place.
class RingService {
  public:
    RingService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                std::shared_ptr<TransferEngine> transferEngine, RingCommandBuilder builder)
        : executor_(std::move(executor)),
          sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)),
          builder_(std::move(builder)) {}
    // Copying is deleted, so the session's single instance is the one hosts reach, while the
    // executor and engine stay shared through their pointers.
    RingService(const RingService&) = delete;
    RingService& operator=(const RingService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }
    const RingCommandBuilder& builder() const { return builder_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    RingCommandBuilder builder_;
};

}  // namespace qzble
