#pragma once

#include <cstdint>
#include <memory>

#include "qzble/features/extras/ExtrasCommandBuilder.hpp"
#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

class BLECommandExecutor;
class RawDialTransferAckBus;

/// The raw-dial route: a watch-face file sent over the command channel in blocks, each announced
/// by a 12-byte 0xB0 header and then written raw in `mtu` pieces, in the order the device asks
/// for them through the raw-dial acknowledgement bus. A dial-transfer state command brackets the
/// transfer: start before block 0, end after the last block and after every failure once started
/// (also when the consumer cancels).
///
/// Each `transfer` runs on its own task; the adapter keeps nothing between transfers. A transfer
/// subscribes to the bus afresh, so requests buffered before it are not taken as its own. Blocks
/// longer than 65535 bytes or files of more than 65536 blocks, which the header cannot describe,
/// are refused before anything is sent. A transfer waiting for the device's next request when the
/// bus's source (the session's inbound frames) ends fails with `disconnectedDuringCommand`.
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

    /// AB 00 04 FF 87 80 01 (start) or 00 (end); completes once written.
    static BLECommand dialTransferStateCommand(bool start);

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    std::shared_ptr<RawDialTransferAckBus> ackBus_;
    std::int64_t blockSize_;
    std::int64_t mtu_;
    ExtrasCommandBuilder builder_;
};

}  // namespace qzble
