#pragma once

#include <cstdint>
#include <memory>

#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

class BLECommandExecutor;
class RawDialTransferAckBus;

/// The raw-dial route: blocks sent over the command channel as the device asks for them. Its
/// transfers are not built yet: each one fails with `QZBLEError::unsupported`.
class QZRawDialTransferAdapter final : public TransferAdapter {
  public:
    QZRawDialTransferAdapter(std::shared_ptr<BLECommandExecutor> executor,
                             std::shared_ptr<RawDialTransferAckBus> ackBus, std::int64_t blockSize,
                             std::int64_t mtu)
        : executor_(std::move(executor)), ackBus_(std::move(ackBus)), blockSize_(blockSize), mtu_(mtu) {}

    QZTransferAdapterKind kind() const override { return QZTransferAdapterKind::raw; }
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override;

    const std::shared_ptr<RawDialTransferAckBus>& ackBus() const { return ackBus_; }
    std::int64_t blockSize() const { return blockSize_; }
    std::int64_t mtu() const { return mtu_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    std::shared_ptr<RawDialTransferAckBus> ackBus_;
    std::int64_t blockSize_;
    std::int64_t mtu_;
};

}  // namespace qzble
