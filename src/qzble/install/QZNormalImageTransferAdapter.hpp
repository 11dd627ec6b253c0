#pragma once

#include <cstdint>
#include <memory>

#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

class BLECommandExecutor;
class NormalImageTransferAckBus;

/// The normal-image route: image chunks sent over the command channel as the device asks for
/// them. Its transfers are not built yet: each one fails with `QZBLEError::unsupported`.
class QZNormalImageTransferAdapter final : public TransferAdapter {
  public:
    QZNormalImageTransferAdapter(std::shared_ptr<BLECommandExecutor> executor,
                                 std::shared_ptr<NormalImageTransferAckBus> ackBus, std::int64_t chunkSize,
                                 std::int64_t imagePacketPayloadSize)
        : executor_(std::move(executor)),
          ackBus_(std::move(ackBus)),
          chunkSize_(chunkSize),
          imagePacketPayloadSize_(imagePacketPayloadSize) {}

    QZTransferAdapterKind kind() const override { return QZTransferAdapterKind::normalImage; }
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override;

    const std::shared_ptr<NormalImageTransferAckBus>& ackBus() const { return ackBus_; }
    std::int64_t chunkSize() const { return chunkSize_; }
    std::int64_t imagePacketPayloadSize() const { return imagePacketPayloadSize_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    std::shared_ptr<NormalImageTransferAckBus> ackBus_;
    std::int64_t chunkSize_;
    std::int64_t imagePacketPayloadSize_;
};

}  // namespace qzble
