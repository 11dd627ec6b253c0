#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/features/ring/RingCommandBuilder.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZTransferProgress.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;

/// Custom ring tones: answers to the device's ring-tone requests and ring-tone installs. Each
/// send is one command, not retried, failing with the executor's error unchanged; installs report
/// their failures in the progress stream.
class RingService {
  public:
    RingService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                std::shared_ptr<TransferEngine> transferEngine, RingCommandBuilder builder)
        : executor_(std::move(executor)),
          sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)),
          builder_(std::move(builder)) {}
    RingService(const RingService&) = delete;
    RingService& operator=(const RingService&) = delete;

    void sendRingList(std::int64_t page, const std::vector<CustomRingListItem>& items) const;
    void sendPlayStatus(std::int64_t operation, std::int64_t typeID, std::int64_t musicID) const;
    void sendRingState(std::int64_t state, std::int64_t code, std::int64_t typeID,
                       std::int64_t musicID) const;
    void queryCurrentRing() const;

    /// The engine's progress for one ring-tone file ("ring-" task), unchanged.
    async::AsyncThrowingStream<QZTransferProgress> installRing(const std::string& path,
                                                               QZTransferAdapterKind adapter,
                                                               std::int64_t totalBytes) const;
    /// The same request as `installRing`.
    async::AsyncThrowingStream<QZTransferProgress> installRingResource(const std::string& path,
                                                                       QZTransferAdapterKind adapter,
                                                                       std::int64_t totalBytes) const;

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
