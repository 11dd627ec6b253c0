/*
 * Sends an image file to the device chunk by chunk over the command executor, and lets the chunk
 * indexes the device posts on the acknowledgement bus pick the next chunk. `transfer` checks the
 * sizes, reads the whole file and refuses it if the final packet numbers would not fit in 16 bits.
 * It then loops: write a header for the current chunk, write the chunk's packets as one command,
 * report bytes sent, and wait for the next requested index. The bus subscription is taken before
 * anything is written. The loop ends when the device asks for an index past the end after the last
 * chunk was sent, or when the bus stream ends.
 */
#include "qzble/install/QZNormalImageTransferAdapter.hpp"

#include <algorithm>
#include <string>

#include "qzble/async/Cancellation.hpp"
#include "qzble/install/NormalImageTransferAckBus.hpp"
#include "qzble/install/detail/InstallSupport.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/Crc16.hpp"
#include "qzble/transfer/TransferRequest.hpp"
#include "qzble/transfer/detail/PercentProgress.hpp"

namespace qzble {

namespace {

// Upper limit for the bytes carried by one segmented packet; checked before any file is read.
constexpr std::int64_t kMaxPacketPayload = 253;
// Highest packet sequence number; packet numbers are checked against it before sending.
constexpr std::int64_t kMaxSequence = 0xFFFF;

// Rounds up for positive a and b, e.g. ceilDiv(1808, 253) = (1808 + 252) / 253 = 8.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

}  // namespace

BLECommand QZNormalImageTransferAdapter::makeImageCountCommand(std::int64_t count) {
    BLECommand command;
    // The count is squeezed into one byte by clampedByte, so more than 255 images cannot be
    // announced exactly.
    const Bytes payload{0x80, commands::clampedByte(count)};
    command.data = ExtrasCommandBuilder::makeLegacyCommand(0xAD, payload);
    command.timeout = 5.0;
    return command;
}

async::AsyncThrowingStream<QZTransferProgress> QZNormalImageTransferAdapter::transfer(
    const TransferRequest& request) {
    using Feed = async::AsyncThrowingStream<QZTransferProgress>::Continuation;
    return detail::runStreamTask<QZTransferProgress>(
        [request, executor = executor_, bus = ackBus_, chunkSize = chunkSize_,
         payloadSize = imagePacketPayloadSize_, builder = builder_](const Feed& out) {
            // The configured sizes are validated inside the task, so a bad configuration surfaces
            // as an error on the returned stream rather than from the call itself.
            if (chunkSize < 1) throw QZBLEError::vendorFailedMessage("chunkSize must be > 0");
            if (payloadSize < 1) throw QZBLEError::vendorFailedMessage("imagePacketPayloadSize must be > 0");
            if (payloadSize > kMaxPacketPayload)
                throw QZBLEError::vendorFailedMessage("imagePacketPayloadSize must be <= 253");
            const Bytes file = detail::readWholeFile(request.path);
            if (file.empty()) throw QZBLEError::vendorFailedMessage("normal image transfer file is empty");
            const auto size = static_cast<std::int64_t>(file.size());
            // Number of chunks, e.g. a 10000-byte file with chunkSize 4096 gives 3 chunks of 4096,
            // 4096 and 1808 bytes.
            const std::int64_t count = ceilDiv(size, chunkSize);
            // The device numbers packets chunk * (chunkSize / payload) onwards, so with the usual sizes
            // the last packet of one chunk and the first of the next share a number; kept as it is.
            const std::int64_t packetsPerChunkStep = chunkSize / payloadSize;

            // Chunk index must be below count; the last chunk is shorter when the size is not a
            // multiple of chunkSize.
            const auto chunkOf = [&](std::int64_t index) {
                const auto begin = index * chunkSize;
                return ByteView(file).subspan(static_cast<std::size_t>(begin),
                                              static_cast<std::size_t>(std::min(chunkSize, size - begin)));
            };
            // A chunk's last packet number is never above the next chunk's first, so checking the
            // final two chunks covers the highest number. With 10000 bytes, chunk 4096 and payload
            // 253 the step is 16 and chunk 2 ends at 32 + 8 - 1 = 39.
            for (std::int64_t k = std::max<std::int64_t>(0, count - 2); k < count; ++k) {
                const auto last = k * packetsPerChunkStep +
                                  ceilDiv(static_cast<std::int64_t>(chunkOf(k).size()), payloadSize) - 1;
                if (last > kMaxSequence)
                    throw QZBLEError::vendorFailedMessage(
                        "normal image transfer needs packet numbers above 65535");
            }
            // Header fields: chunk length, chunk index, CRC-16/Modbus of the chunk, 1 only on the
            // final index, and the declared file size if set, else totalBytes.
            const auto header = [&](std::int64_t index) {
                const auto chunk = chunkOf(index);
                return builder.startSicheCustomDialTransfer(
                    static_cast<std::int64_t>(chunk.size()), index, crc16Modbus(chunk),
                    index == count - 1 ? 1 : 0, request.declaredFileSize.value_or(request.totalBytes));
            };
            const auto data = [&](std::int64_t index) {
                const auto chunk = chunkOf(index);
                BLECommand command;
                // Numbering restarts at index * step for every chunk, so a resent chunk carries
                // the same numbers again.
                std::int64_t sequence = index * packetsPerChunkStep;
                for (std::size_t offset = 0; offset < chunk.size();
                     offset += static_cast<std::size_t>(payloadSize)) {
                    const auto piece = chunk.subspan(
                        offset, std::min(chunk.size() - offset, static_cast<std::size_t>(payloadSize)));
                    // Each piece is wrapped as its own segmented packet and the packets are
                    // concatenated into one command that is marked for packetizing.
                    const auto packet = builder.sendSegmentedData(piece, sequence++).data;
                    command.data.insert(command.data.end(), packet.begin(), packet.end());
                }
                command.requiresPacketizing = true;
                command.timeout = 5.0;
                return command;
            };

            // Subscribed before the count command and the first header are written.
            auto requests = bus->freshIndexes();
            // The count is at least 1, and the zero-byte progress value is only reported when a
            // count is announced.
            if (request.announceFileCount) {
                (void)executor->execute(makeImageCountCommand(std::max<std::int64_t>(request.fileCount, 1)));
                (void)out.yield(detail::requestProgress(request, QZTransferState::transferring, 0));
            }
            // Chunk 0 always goes first; after that, the device may ask for any index, including
            // one already sent.
            std::int64_t current = 0;
            std::int64_t sent = 0;
            while (true) {
                (void)executor->execute(header(current));
                (void)executor->execute(data(current));
                // Counts every chunk written, resends included.
                sent += static_cast<std::int64_t>(chunkOf(current).size());
                (void)out.yield(detail::requestProgress(request, QZTransferState::transferring, sent));
                const auto requested = requests.next();
                // An ended bus is reported as a disconnect only when the task was not cancelled
                // and the bus's source itself ended; any other end is a transfer failure.
                if (!requested) {
                    if (!async::isCancelled() && bus->sourceEnded())
                        throw QZBLEError::disconnectedDuringCommand();
                    throw QZBLEError::transferFailedMessage("normal image transfer ack stream ended");
                }
                // A valid index is sent next, whether it repeats a chunk or skips ahead.
                if (*requested < count) {
                    current = *requested;
                    continue;
                }
                // An index at or past count means done only after the last chunk, e.g. count 3: a
                // request for index 3 after chunk 2 completes with totalBytes reported.
                if (current == count - 1) {
                    (void)out.yield(
                        detail::requestProgress(request, QZTransferState::completed, request.totalBytes));
                    return;
                }
                // An out-of-range index after any other chunk is an error carrying the requested
                // index.
                throw QZBLEError::transferFailedMessage(
                    "normal image transfer requested index out of range: " + std::to_string(*requested));
            }
        });
}

}  // namespace qzble
