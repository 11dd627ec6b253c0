/*
 * Sends a raw-dial file as numbered blocks on a task of its own, driven by the device's requests
 * on the acknowledgement bus. After the size checks it sends the start state command and the
 * header for block 0. Each request then acts as the answer to the last header: the block that
 * header announced is written in `mtu` pieces, and the requested index picks the next block to
 * announce. A request equal to the block count ends the transfer with the end state command and a
 * completed value. Any error after subscribing sends the end command, ignoring its outcome, and
 * rethrows.
 */
#include "qzble/install/QZRawDialTransferAdapter.hpp"

#include <algorithm>
#include <string>

#include "qzble/async/Cancellation.hpp"
#include "qzble/install/RawDialTransferAckBus.hpp"
#include "qzble/install/detail/InstallSupport.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/Crc16.hpp"
#include "qzble/transfer/TransferRequest.hpp"
#include "qzble/transfer/detail/PercentProgress.hpp"

namespace qzble {

namespace {

// The refusal below applies only when both the block size and the file exceed this, because a file
// of at most 65535 bytes never yields a longer block. For example, blockSize 100000 with a
// 70000-byte file is refused, while a 60000-byte file makes a single 60000-byte block.
constexpr std::int64_t kMaxBlockLength = 0xFFFF;
constexpr std::int64_t kMaxBlocks = 0x10000;

}  // namespace

// `expectsResponse` is false, so the executor does not wait for the device to answer this command.
BLECommand QZRawDialTransferAdapter::dialTransferStateCommand(bool start) {
    auto command = ExtrasCommandBuilder{}.setHighSpeedMode(start);
    command.expectsResponse = false;
    return command;
}

async::AsyncThrowingStream<QZTransferProgress> QZRawDialTransferAdapter::transfer(
    const TransferRequest& request) {
    using Feed = async::AsyncThrowingStream<QZTransferProgress>::Continuation;
    // The task captures its own copies of the adapter's members, so it runs on values fixed at the
    // moment `transfer` was called.
    return detail::runStreamTask<QZTransferProgress>([request, executor = executor_, bus = ackBus_,
                                                      blockSize = blockSize_, mtu = mtu_,
                                                      builder = builder_](const Feed& out) {
        // These checks run inside the task, so a bad configuration reaches the consumer as the
        // stream's error rather than as an exception from `transfer`.
        if (blockSize < 1) throw QZBLEError::vendorFailedMessage("blockSize must be > 0");
        if (mtu < 1) throw QZBLEError::vendorFailedMessage("mtu must be > 0");
        const Bytes file = detail::readWholeFile(request.path);
        if (file.empty()) throw QZBLEError::vendorFailedMessage("raw dial file is empty");
        const auto size = static_cast<std::int64_t>(file.size());
        // Ceiling division. A 1000-byte file with blockSize 256 gives 4 blocks, and the last one
        // holds 232 bytes.
        const std::int64_t count = (size + blockSize - 1) / blockSize;
        if (blockSize > kMaxBlockLength && size > kMaxBlockLength)
            throw QZBLEError::vendorFailedMessage("raw dial block longer than 65535 bytes");
        if (count > kMaxBlocks)
            throw QZBLEError::vendorFailedMessage("raw dial file has more than 65536 blocks");

        // A view into `file`, so the lambda must not outlive it; the last block is cut short, e.g.
        // index 3 starts at 768 and takes min(256, 232) bytes.
        const auto blockOf = [&](std::int64_t index) {
            const auto begin = index * blockSize;
            return ByteView(file).subspan(static_cast<std::size_t>(begin),
                                          static_cast<std::size_t>(std::min(blockSize, size - begin)));
        };
        // The header carries the block's length, its index, the CRC-16/Modbus of its bytes, the
        // whole file size and whether it is the last block.
        const auto header = [&](std::int64_t index) {
            const auto block = blockOf(index);
            return builder.sendDialSerial(static_cast<std::int64_t>(block.size()), index, crc16Modbus(block),
                                          size, index == count - 1, false);
        };

        // Subscribing before the start command makes the device's answer to the first header count
        // as this transfer's.
        auto requests = bus->freshIndexes();
        try {
            (void)executor->execute(dialTransferStateCommand(true));
            (void)out.yield(detail::requestProgress(request, QZTransferState::transferring, 0));
            // `current` is the block whose header was sent last; `sent` is the number of bytes
            // written so far.
            std::int64_t current = 0;
            std::int64_t sent = 0;
            (void)executor->execute(header(current));
            while (true) {
                const auto requested = requests.next();
                // An ended subscription counts as a disconnect only when the bus's source ended
                // and this task was not cancelled; every other ending is a plain transfer failure.
                if (!requested) {
                    if (!async::isCancelled() && bus->sourceEnded())
                        throw QZBLEError::disconnectedDuringCommand();
                    throw QZBLEError::transferFailedMessage("raw dial transfer ack stream ended");
                }
                // Indexes above `count` are refused; `count` itself is the device's completion
                // signal, and any lower index, a repeated one included, is taken as the next
                // block.
                if (*requested > count) {
                    throw QZBLEError::transferFailedMessage("raw dial requested index out of range: " +
                                                            std::to_string(*requested));
                }
                // The block announced by the last header goes out now, not the requested one. With
                // mtu 20, a 232-byte block makes 12 writes, the last of 12 bytes.
                const auto block = blockOf(current);
                for (std::size_t offset = 0; offset < block.size(); offset += static_cast<std::size_t>(mtu)) {
                    const auto piece =
                        block.subspan(offset, std::min(block.size() - offset, static_cast<std::size_t>(mtu)));
                    executor->writeRaw(Bytes(piece.begin(), piece.end()));
                }
                sent += static_cast<std::int64_t>(block.size());
                (void)out.yield(detail::requestProgress(request, QZTransferState::transferring, sent));
                // The final value reports `request.totalBytes`, not `sent`.
                if (*requested >= count) {
                    (void)executor->execute(dialTransferStateCommand(false));
                    auto done =
                        detail::requestProgress(request, QZTransferState::completed, request.totalBytes);
                    (void)out.yield(std::move(done));
                    return;
                }
                current = *requested;
                (void)executor->execute(header(current));
            }
        } catch (...) {
            // Runs on a task of its own, so the device is told the transfer ended even when this
            // task is being cancelled; the original error is then rethrown.
            detail::executeIgnoringOutcome(executor, dialTransferStateCommand(false));
            throw;
        }
    });
}

}  // namespace qzble
