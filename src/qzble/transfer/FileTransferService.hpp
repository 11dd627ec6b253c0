#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "qzble/async/Task.hpp"
#include "qzble/client/SessionDependencies.hpp"
#include "qzble/link/ConnectionToken.hpp"
#include "qzble/transfer/FileTransferChecksumAlgorithm.hpp"

namespace qzble {

class BLECommandExecutor;
class FileTransferPacketRouter;

/// The file-transfer block protocol of one connection. Built so far: preparing the service for
/// its session and stopping its running transfers; sending and receiving files are not built yet.
class FileTransferService {
  public:
    using IsSessionActive = std::function<bool(const ConnectionToken&)>;

    FileTransferService(ConnectionToken connectionToken, std::shared_ptr<BLECommandExecutor> boundExecutor,
                        std::shared_ptr<FileTransferPacketRouter> packetRouter,
                        SessionFeatureConfiguration featureConfiguration, IsSessionActive isSessionActive,
                        FileTransferChecksumAlgorithm checksumAlgorithm, double receiveTimeout,
                        double packageSendInterval);

    /// Throws `QZBLEError::unsupported` while file transfer is switched off and
    /// `FileTransferError::notConnected` when the session is no longer active; otherwise the
    /// service sends through its bound executor from now on.
    void prepare();

    /// Cancels the running send and receive, if any, and forgets them.
    void cancelTransfers();

    const ConnectionToken& connectionToken() const { return connectionToken_; }
    FileTransferChecksumAlgorithm checksumAlgorithm() const { return checksumAlgorithm_; }
    double receiveTimeout() const { return receiveTimeout_; }
    double packageSendInterval() const { return packageSendInterval_; }
    /// The executor the service sends through; none before `prepare()`.
    std::shared_ptr<BLECommandExecutor> executor() const;

  private:
    const ConnectionToken connectionToken_;
    const std::shared_ptr<BLECommandExecutor> boundExecutor_;
    const std::shared_ptr<FileTransferPacketRouter> packetRouter_;
    const SessionFeatureConfiguration featureConfiguration_;
    const IsSessionActive isSessionActive_;
    const FileTransferChecksumAlgorithm checksumAlgorithm_;
    const double receiveTimeout_;
    const double packageSendInterval_;
    mutable std::mutex lock_;
    std::shared_ptr<BLECommandExecutor> executor_;
    std::optional<async::Task<void>> activeSendTask_;
    std::optional<async::Task<void>> receiveTask_;
};

}  // namespace qzble
