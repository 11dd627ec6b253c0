#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/features/extras/QZAvailableMemoryResource.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZTransferProgress.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;
struct TransferRequest;

/// The session's general entry to file transfers, and the device's free-memory query. Immutable;
/// any task may call it.
class TransferService {
  public:
    TransferService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                    std::shared_ptr<TransferEngine> transferEngine)
        : executor_(std::move(executor)),
          sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)) {}
    TransferService(const TransferService&) = delete;
    TransferService& operator=(const TransferService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }

    /// The engine's stream for `request`, unchanged.
    async::AsyncThrowingStream<QZTransferProgress> start(const TransferRequest& request) const;
    /// A one-file request ("<kind>-<seconds since 1970>") started on the engine.
    async::AsyncThrowingStream<QZTransferProgress> sendFile(const std::string& path, QZTransferKind kind,
                                                            QZTransferAdapterKind adapter,
                                                            std::int64_t totalBytes,
                                                            std::optional<std::string> remoteFileName) const;
    /// Sends EA 00 05 00 02 03 and the area's two selector bytes; the figure comes later as a device
    /// event. Throws `vendorFailed("command executor is required")` without an executor.
    void queryAvailableMemory(QZAvailableMemoryResource resource) const;

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
};

}  // namespace qzble
