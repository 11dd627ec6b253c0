#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZTransferProgress.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/transfer/FileTransferWire.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;

/// The two gallery frames (extended command 0x1A); stateless.
struct GalleryCommandBuilder {
    /// EA 00 03 00 1A 01; the device answers later with its gallery state.
    BLECommand queryDeviceGallerySupport() const;
    /// EA 00 05 00 1A 02 state errorCode.
    BLECommand sendResult(std::uint8_t state, std::uint8_t errorCode) const;
};

/// A gallery picture named for the file-transfer protocol.
struct GalleryImageTransferRequest {
    FileTransferFileType fileType = FileTransferFileType::normal;
    std::string fileName;
    std::string fileDesc = "photo_album";
    Bytes fileData;

    GalleryImageTransferRequest(std::string fileName, Bytes fileData)
        : fileName(std::move(fileName)), fileData(std::move(fileData)) {}
    friend bool operator==(const GalleryImageTransferRequest&, const GalleryImageTransferRequest&) = default;
};

/// Gallery pictures as transfer jobs of kind gallery; the Zhongke route brackets its job with
/// result reports to the device. Immutable; any task may call it.
class GalleryService {
  public:
    GalleryService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                   std::shared_ptr<TransferEngine> transferEngine)
        : executor_(std::move(executor)),
          sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)) {}
    GalleryService(const GalleryService&) = delete;
    GalleryService& operator=(const GalleryService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }

    async::AsyncThrowingStream<QZTransferProgress> sendImage(
        const std::string& path, QZTransferAdapterKind adapter, std::int64_t totalBytes,
        std::optional<std::string> remoteFileDescription) const;
    /// Start report (0, 0), the zk job, then finished (1, 0) or failed (1, 1). A job that ends
    /// failed or cancelled counts as failed: the device is told so and the stream ends with its
    /// error. The failed report's own errors are never passed on.
    async::AsyncThrowingStream<QZTransferProgress> sendZhongkeImage(const std::string& path,
                                                                    std::int64_t totalBytes) const;
    void queryDeviceGallerySupport() const;
    /// Each value limited to 0...255.
    void sendResult(std::int64_t state, std::int64_t errorCode) const;

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    GalleryCommandBuilder commandBuilder_;
};

}  // namespace qzble
