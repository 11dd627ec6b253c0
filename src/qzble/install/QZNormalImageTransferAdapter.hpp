#pragma once

#include <cstdint>
#include <memory>

#include "qzble/features/extras/ExtrasCommandBuilder.hpp"
#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

class BLECommandExecutor;
class NormalImageTransferAckBus;

/// The normal-image route: an image file sent over the command channel in chunks, in the order
/// the device asks for them through the normal-image acknowledgement bus. Each chunk goes as a
/// 12-byte 0xAD header that the device answers, then one packetized command of 0xAE packets.
/// An optional image-count command goes first; there is no closing command, and a failure sends
/// nothing more.
///
/// Each `transfer` runs on its own task and subscribes to the bus afresh. Packet payloads above
/// 253 bytes and packet sequence numbers above 65535, which the packet cannot carry, are refused
/// before anything is sent. A transfer waiting for the device's next request when the bus's source
/// (the session's inbound frames) ends fails with `disconnectedDuringCommand`.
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

    /// AB 00 04 FF AD 80 n, n limited to 0...255; completes once written.
    static BLECommand makeImageCountCommand(std::int64_t count);

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    std::shared_ptr<NormalImageTransferAckBus> ackBus_;
    std::int64_t chunkSize_;
    std::int64_t imagePacketPayloadSize_;
    ExtrasCommandBuilder builder_;
};

}  // namespace qzble
