/*
 * Builds the two gallery frames and starts gallery picture transfers through the shared transfer
 * engine. sendImage hands its request straight to the engine. sendZhongkeImage runs a stream task
 * that reports start (0, 0) to the device, forwards the zk job's progress, then reports finished
 * (1, 0), or failed (1, 1) when a step throws, and rethrows that step's error. The service holds
 * only the executor, engine, session ID and a stateless builder.
 */
#include "qzble/install/GalleryService.hpp"

#include "qzble/install/detail/InstallSupport.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "qzble/transfer/TransferRequest.hpp"
#include "qzble/transfer/TransferTaskID.hpp"

namespace qzble {

namespace {

// Command byte placed after the feature-channel marker in both gallery frames.
constexpr std::uint8_t kGallery = 0x1A;

// Only the frame and a 5.0 timeout are set; every other BLECommand field keeps its default.
BLECommand unanswered(Bytes payload) {
    BLECommand command;
    command.data = frame::extendedFrame(frame::kFeatureChannel, kGallery, payload);
    command.timeout = 5.0;
    return command;
}

// Both gallery routes share every positional field except the task-ID prefix, the adapter, the
// path, the size and the description.
TransferRequest galleryRequest(const QZBLESessionID& sessionID, const std::string& prefix,
                               QZTransferAdapterKind adapter, const std::string& path,
                               std::int64_t totalBytes, std::optional<std::string> description) {
    return TransferRequest{transferTaskID(prefix),
                           sessionID,
                           QZTransferKind::gallery,
                           adapter,
                           path,
                           totalBytes,
                           std::nullopt,
                           std::move(description),
                           std::nullopt,
                           1,
                           true,
                           std::nullopt,
                           std::nullopt,
                           std::nullopt};
}

}  // namespace

BLECommand GalleryCommandBuilder::queryDeviceGallerySupport() const {
    return unanswered({0x01});
}

BLECommand GalleryCommandBuilder::sendResult(std::uint8_t state, std::uint8_t errorCode) const {
    return unanswered({0x02, state, errorCode});
}

// No result reports are sent to the device on this route; the caller gets the engine's own stream.
async::AsyncThrowingStream<QZTransferProgress> GalleryService::sendImage(
    const std::string& path, QZTransferAdapterKind adapter, std::int64_t totalBytes,
    std::optional<std::string> remoteFileDescription) const {
    return transferEngine_->start(
        galleryRequest(sessionID_, "gallery-", adapter, path, totalBytes, std::move(remoteFileDescription)));
}

async::AsyncThrowingStream<QZTransferProgress> GalleryService::sendZhongkeImage(
    const std::string& path, std::int64_t totalBytes) const {
    using Feed = async::AsyncThrowingStream<QZTransferProgress>::Continuation;
    // The lambda holds its own copies of the shared pointers, so the executor and engine stay
    // alive while the task runs.
    return detail::runStreamTask<QZTransferProgress>([executor = executor_, engine = transferEngine_,
                                                      sessionID = sessionID_, builder = commandBuilder_, path,
                                                      totalBytes](const Feed& out) {
        // Swallows its own error so that the caller's rethrow carries the error that caused the
        // failure.
        const auto reportFailed = [&] {
            try {
                (void)executor->execute(builder.sendResult(1, 1));
            } catch (...) {
            }
        };
        try {
            (void)executor->execute(builder.sendResult(0, 0));
        } catch (...) {
            // A failed start report still sends the failed report, and the zk job is never
            // started.
            reportFailed();
            throw;
        }
        auto transfer = engine->start(galleryRequest(sessionID, "zhongke-gallery-", QZTransferAdapterKind::zk,
                                                     path, totalBytes, std::string("photo_album")));
        try {
            // A job that ends failed or cancelled is reported to the device as failed, not finished.
            detail::forwardJob(std::move(transfer), out, "gallery transfer");
            (void)executor->execute(builder.sendResult(1, 0));
        } catch (...) {
            // This also runs when the finished report itself throws, so the device can then get
            // finished and failed reports one after the other.
            reportFailed();
            throw;
        }
    });
}

void GalleryService::queryDeviceGallerySupport() const {
    (void)executor_->execute(commandBuilder_.queryDeviceGallerySupport());
}

// Clamped to a byte each: 300 becomes 255 and -4 becomes 0.
void GalleryService::sendResult(std::int64_t state, std::int64_t errorCode) const {
    (void)executor_->execute(
        commandBuilder_.sendResult(commands::clampedByte(state), commands::clampedByte(errorCode)));
}

}  // namespace qzble
