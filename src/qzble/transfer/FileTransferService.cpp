#include "qzble/transfer/FileTransferService.hpp"

#include <utility>

#include "qzble/model/QZBLEError.hpp"
#include "qzble/transfer/FileTransferError.hpp"

namespace qzble {

FileTransferService::FileTransferService(ConnectionToken connectionToken,
                                         std::shared_ptr<BLECommandExecutor> boundExecutor,
                                         std::shared_ptr<FileTransferPacketRouter> packetRouter,
                                         SessionFeatureConfiguration featureConfiguration,
                                         IsSessionActive isSessionActive,
                                         FileTransferChecksumAlgorithm checksumAlgorithm,
                                         double receiveTimeout, double packageSendInterval)
    : connectionToken_(std::move(connectionToken)),
      boundExecutor_(std::move(boundExecutor)),
      packetRouter_(std::move(packetRouter)),
      featureConfiguration_(featureConfiguration),
      isSessionActive_(std::move(isSessionActive)),
      checksumAlgorithm_(checksumAlgorithm),
      receiveTimeout_(receiveTimeout),
      packageSendInterval_(packageSendInterval) {}

void FileTransferService::prepare() {
    if (!featureConfiguration_.fileTransferEnabled) throw QZBLEError::unsupported();
    if (!isSessionActive_ || !isSessionActive_(connectionToken_)) throw FileTransferError::notConnected();
    std::lock_guard guard(lock_);
    executor_ = boundExecutor_;
}

void FileTransferService::cancelTransfers() {
    std::optional<async::Task<void>> send;
    std::optional<async::Task<void>> receive;
    {
        std::lock_guard guard(lock_);
        send = std::exchange(activeSendTask_, std::nullopt);
        receive = std::exchange(receiveTask_, std::nullopt);
    }
    if (send) send->cancel();
    if (receive) receive->cancel();
}

std::shared_ptr<BLECommandExecutor> FileTransferService::executor() const {
    std::lock_guard guard(lock_);
    return executor_;
}

}  // namespace qzble
