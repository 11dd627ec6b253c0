#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/model/ConnectionToken.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/transfer/FileTransferChecksumAlgorithm.hpp"
#include "qzble/transfer/FileTransferEvents.hpp"
#include "qzble/transfer/SessionDependencies.hpp"

namespace qzble {

class BLECommandExecutor;
class FileTransferPacketRouter;

/// Bounds on what a device may send to a file-transfer service.
struct FileTransferReceiveLimits {
    /// Headers announcing more bytes are refused with the protocol's failure answer.
    std::int64_t maximumFileLength = 16 * 1024 * 1024;
    /// Where "BLEFile" lives; the process's private temporary directory by default.
    std::optional<std::filesystem::path> baseDirectory;
};

/// The file-transfer block protocol of one connection: sends a file to the device (header,
/// then blocks, one acknowledgement awaited per header and per block) and receives files the
/// device sends, saving each under the library's private directory.
///
/// Threading: every operation may be called from any thread and returns at once; a send and a
/// receive loop each run in a task of their own, which holds the service weakly. Packets go out
/// through the executor's raw write (paced by the link); responses come from the service's own
/// router. At most one send and one receive loop run at a time. Must be owned by a `shared_ptr`.
class FileTransferService : public std::enable_shared_from_this<FileTransferService> {
  public:
    using IsSessionActive = std::function<bool(const ConnectionToken&)>;

    using ReceiveLimits = FileTransferReceiveLimits;

    FileTransferService(ConnectionToken connectionToken, std::shared_ptr<BLECommandExecutor> executor,
                        async::AsyncStream<Bytes> rawStream, SessionFeatureConfiguration featureConfiguration,
                        IsSessionActive isSessionActive, double receiveTimeout, double packageSendInterval,
                        FileTransferChecksumAlgorithm checksumAlgorithm, ReceiveLimits receiveLimits = {});
    ~FileTransferService();
    FileTransferService(const FileTransferService&) = delete;
    /// Whether a frame of the connection belongs to the block protocol (file packets 0xA0 and
    /// 0xA1, header and data answers 0xB0 and 0xB1): the service's inbound stream needs no other.
    static bool concerns(const Bytes& frame) {
        return !frame.empty() &&
               (frame[0] == 0xA0 || frame[0] == 0xA1 || frame[0] == 0xB0 || frame[0] == 0xB1);
    }
    FileTransferService& operator=(const FileTransferService&) = delete;

    /// Throws `QZBLEError::unsupported` while file transfer is switched off and
    /// `FileTransferError::notConnected` when the session is no longer active.
    void prepare();

    /// Starts sending; every failure, the checks included, is the stream's last event. Ending
    /// the reading of the stream does not stop the send; `cancel()` does. `fileType` is the
    /// header's type byte, sent as given.
    async::AsyncStream<FileTransferSendEvent> send(std::uint8_t fileType, const std::string& fileName,
                                                   const std::string& fileDesc, Bytes fileData,
                                                   std::int64_t blockSize, std::int64_t mtu);
    async::AsyncStream<FileTransferSendEvent> send(FileTransferFileType fileType, const std::string& fileName,
                                                   const std::string& fileDesc, Bytes fileData,
                                                   std::int64_t blockSize, std::int64_t mtu) {
        return send(static_cast<std::uint8_t>(fileType), fileName, fileDesc, std::move(fileData), blockSize,
                    mtu);
    }

    /// Stops the running send and the receive loop; returns at once. A loop that already holds a
    /// complete file still saves and reports it: wait for the end of its stream before removing
    /// or reusing the directory it saves into.
    void cancel();
    /// Blocks until the most recent send has ended (used after `cancel()` so that nothing of
    /// it reaches the link afterwards).
    void waitForSendToEnd() const;

    /// Starts the receive loop. A second call while one runs is refused on its own stream with
    /// `FileTransferError::receiveInProgress`. The stream ends when the loop stops, after it has
    /// let go of every file it wrote.
    async::AsyncStream<FileTransferReceiveEvent> startReceiving();

    const ConnectionToken& connectionToken() const { return connectionToken_; }
    FileTransferChecksumAlgorithm checksumAlgorithm() const { return checksumAlgorithm_; }
    double receiveTimeout() const { return receiveTimeout_; }
    double packageSendInterval() const { return packageSendInterval_; }
    /// The executor the service sends through; none before `prepare()`.
    std::shared_ptr<BLECommandExecutor> executor() const;
    bool isSending() const;

  private:
    struct SendArguments;
    void sendRoutine(const SendArguments& arguments,
                     const async::AsyncStream<FileTransferSendEvent>::Continuation& events);
    void receiveLoop(const async::AsyncStream<FileTransferReceiveEvent>::Continuation& events);
    bool isActive() const;

    const ConnectionToken connectionToken_;
    const std::shared_ptr<BLECommandExecutor> boundExecutor_;
    const std::shared_ptr<FileTransferPacketRouter> packetRouter_;
    const SessionFeatureConfiguration featureConfiguration_;
    const IsSessionActive isSessionActive_;
    const double receiveTimeout_;
    const double packageSendInterval_;
    const FileTransferChecksumAlgorithm checksumAlgorithm_;
    const ReceiveLimits receiveLimits_;

    mutable std::mutex lock_;
    std::shared_ptr<BLECommandExecutor> executor_;
    std::optional<async::Task<void>> activeSendTask_;
    std::uint64_t sendGeneration_ = 0;
    std::optional<async::Task<void>> lastSendTask_;
    std::optional<async::Task<void>> receiveTask_;
    std::uint64_t receiveGeneration_ = 0;
};

}  // namespace qzble
