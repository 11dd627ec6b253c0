/*
 * Receives a file sent in blocks and answers each frame with an acknowledgement to send back. A
 * header frame carries metadata (type, name, description, file length and file CRC) that is
 * checked against its own CRC; a good header starts a transfer, and a bad one drops the current
 * transfer. Data frames fill the expected block packet by packet, and a complete block is checked
 * against its CRC and then appended. The last block is accepted only when the whole file's CRC
 * matches, and then the file is handed out with the final acknowledgement. Most failures ask for a
 * resend of the expected block, while a frame for the wrong block or packet gets a resend for the
 * block it named.
 */
#include "qzble/channels/payment/QZFileTransInboundAssembler.hpp"

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/Crc16.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {

constexpr std::uint8_t kHeaderFlag = 0xA0;
constexpr std::uint8_t kDataFlag = 0xA1;
constexpr std::uint8_t kHeaderAnswer = 0xB0;
constexpr std::uint8_t kSuccess = 0x00;
constexpr std::uint8_t kResend = 0x01;
constexpr std::uint8_t kReceiveSuccess = 0x03;
constexpr std::size_t kHeaderPrefix = 9;
constexpr std::size_t kFirstPacketPrefix = 9;
constexpr std::size_t kLaterPacketPrefix = 5;

using Event = QZFileTransInboundAssembler::Event;

Event acknowledge(Bytes bytes) {
    return Event{std::move(bytes), std::nullopt};
}

void resetBlock(QZFileTransInboundAssembler::Transfer& transfer) {
    transfer.blockBytes.clear();
    transfer.blockLength = 0;
    transfer.blockCRC = 0;
    transfer.nextPacket = 0;
}

std::uint16_t blockNumber(std::int64_t block) {
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(block) & 0xFFFF);
}

}  // namespace

Bytes QZFileTransInboundAssembler::makeBlockAcknowledgement(std::uint16_t block, std::uint8_t status) {
    // The block number goes big-endian between the 0xB1 tag and the status: block 258 gives B1 01
    // 02 and then the status.
    return {0xB1, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block & 0xFF), status};
}

Event QZFileTransInboundAssembler::handle(ByteView frame) {
    // Empty frames and unknown flags give an event with neither an answer nor a file.
    if (frame.empty()) return {};
    if (frame[0] == kHeaderFlag) return handleHeader(frame);
    if (frame[0] == kDataFlag) return handleBlock(frame);
    return {};
}

Event QZFileTransInboundAssembler::handleHeader(ByteView frame) {
    const ByteReader reader(frame);
    const auto metadataLength = reader.be16At(5);
    const auto metadataCRC = reader.be16At(7);
    // The 9-byte prefix holds the metadata length at bytes 5-6 and the metadata CRC at bytes 7-8,
    // both big-endian.
    if (frame.size() < kHeaderPrefix || !metadataLength || !metadataCRC) return {};
    // The frame must be exactly the prefix plus the metadata: a metadata length of 20 needs a
    // 29-byte frame.
    if (frame.size() != std::size_t{*metadataLength} + kHeaderPrefix) return {};
    const ByteView metadata = reader.tailFrom(kHeaderPrefix);
    const Bytes rejected{kHeaderAnswer, 0x00, 0x00, kResend};
    if (crc16Modbus(metadata) != *metadataCRC) {
        // A bad header discards any transfer in progress, so data frames are ignored until a good
        // header arrives.
        transfer_.reset();
        return acknowledge(rejected);
    }
    auto next = parseMetadata(metadata);
    if (!next) {
        transfer_.reset();
        return acknowledge(rejected);
    }
    // A good header replaces any transfer in progress, and that transfer's received bytes are
    // dropped.
    transfer_ = std::move(next);
    return acknowledge({kHeaderAnswer, 0x00, 0x00, kSuccess});
}

std::optional<QZFileTransInboundAssembler::Transfer> QZFileTransInboundAssembler::parseMetadata(
    ByteView metadata) {
    const ByteReader reader(metadata);
    const auto type = reader.u8At(0);
    const auto nameLength = reader.u8At(1);
    if (metadata.size() < 9 || !type || !nameLength || *nameLength == 0) return std::nullopt;
    const std::size_t n = *nameLength;
    // This keeps the description length byte at n + 2 inside the metadata.
    if (n + 2 >= metadata.size()) return std::nullopt;
    const auto descriptionLength = reader.u8At(n + 2);
    if (!descriptionLength) return std::nullopt;
    const std::size_t d = *descriptionLength;
    // The layout is type, name length, name, description length, description, 4-byte file length
    // and 2-byte CRC, so n + d + 9 bytes in all; a 3-byte name with an empty description makes 12.
    if (metadata.size() != n + d + 9) return std::nullopt;
    const auto nameBytes = reader.viewAt(2, n);
    const auto descriptionBytes = reader.viewAt(n + 3, d);
    const auto fileLength = reader.be32At(n + d + 3);
    const auto fileCRC = reader.be16At(n + d + 7);
    if (!nameBytes || !descriptionBytes || !fileLength || !fileCRC) return std::nullopt;
    auto name = decodeUtf8Strict(*nameBytes);
    auto description = decodeUtf8Strict(*descriptionBytes);
    if (!name || !description) return std::nullopt;
    // Empty files and files over kMaximumFileLength are refused.
    if (*fileLength == 0 || *fileLength > kMaximumFileLength) return std::nullopt;
    Transfer transfer;
    transfer.type = *type;
    transfer.name = std::move(*name);
    transfer.description = std::move(*description);
    transfer.fileLength = *fileLength;
    transfer.fileCRC = *fileCRC;
    return transfer;
}

Event QZFileTransInboundAssembler::handleBlock(ByteView frame) {
    if (!transfer_) return {};
    const ByteReader reader(frame);
    const auto block = reader.be16At(1);
    const auto packet = reader.be16At(3);
    if (!block || !packet) return {};
    Transfer& t = *transfer_;
    // Resends are asked for the expected block, not for the block the refused frame named.
    const auto rejectExpected = [&t] {
        return acknowledge(makeBlockAcknowledgement(blockNumber(t.nextBlock), kResend));
    };

    // Packet 0 of the expected block always (re)starts it: after a "resend from the first packet"
    // answer mid-block, the device's resend must be taken, or the exchange loops for good.
    const bool expectedBlock = *block == t.nextBlock;
    const bool restartsBlock = expectedBlock && *packet == 0;
    // A frame for another block, or a packet out of order within the block, is refused for the
    // block it named, and the bytes already collected for the block stay.
    if (!expectedBlock || (*packet != t.nextPacket && !restartsBlock)) {
        return acknowledge(makeBlockAcknowledgement(*block, kResend));
    }

    ByteView taken;
    if (*packet == 0) {
        const auto blockLength = reader.be16At(5);
        const auto blockCRC = reader.be16At(7);
        if (frame.size() < kFirstPacketPrefix || !blockLength || !blockCRC) return rejectExpected();
        // A block may not announce more than the file still lacks: with 1000 of 1500 bytes stored,
        // a block of 501 is refused.
        const auto remaining = t.fileLength - static_cast<std::int64_t>(t.fileBytes.size());
        if (*blockLength == 0 || *blockLength > remaining) {
            resetBlock(t);
            return rejectExpected();
        }
        t.blockBytes.clear();
        t.blockLength = *blockLength;
        t.blockCRC = *blockCRC;
        t.nextPacket = 0;
        // Packet 0 carries the block length and CRC in its 9-byte prefix; later packets have a
        // 5-byte prefix of flag, block and packet.
        taken = reader.tailFrom(kFirstPacketPrefix);
    } else {
        taken = reader.tailFrom(kLaterPacketPrefix);
    }
    t.blockBytes.insert(t.blockBytes.end(), taken.begin(), taken.end());
    t.nextPacket += 1;

    const auto received = static_cast<std::int64_t>(t.blockBytes.size());
    // A partial block gets no answer until more packets arrive.
    if (received < t.blockLength) return {};
    // An overshoot or a bad block CRC discards only this block; earlier blocks stay, and the
    // device is asked to send the block again.
    if (received > t.blockLength || crc16Modbus(t.blockBytes) != t.blockCRC) {
        resetBlock(t);
        return rejectExpected();
    }

    const auto candidateLength = static_cast<std::int64_t>(t.fileBytes.size()) + received;
    if (candidateLength > t.fileLength) {
        resetBlock(t);
        return rejectExpected();
    }
    if (candidateLength < t.fileLength) {
        t.fileBytes.insert(t.fileBytes.end(), t.blockBytes.begin(), t.blockBytes.end());
        // The acknowledgement names the block just accepted, taken before nextBlock moves on.
        const auto accepted = blockNumber(t.nextBlock);
        t.nextBlock += 1;
        resetBlock(t);
        return acknowledge(makeBlockAcknowledgement(accepted, kSuccess));
    }
    // The whole file is checked before the candidate is kept, so a failed last block leaves the
    // earlier blocks as they were.
    std::uint16_t crc = crc16Modbus(t.fileBytes);
    // The CRC runs over the stored blocks and then goes on over the last block seeded with the
    // first result, so no candidate file is built until the check passes.
    crc = crc16Modbus(t.blockBytes, crc);
    if (crc != t.fileCRC) {
        resetBlock(t);
        return rejectExpected();
    }
    File file{t.type, std::move(t.name), std::move(t.description), std::move(t.fileBytes)};
    file.payload.insert(file.payload.end(), t.blockBytes.begin(), t.blockBytes.end());
    transfer_.reset();
    // The final acknowledgement uses block number 0xFFFF with the receive-success status; the
    // transfer was dropped just above, so later data frames are ignored until a new header
    // arrives.
    return Event{makeBlockAcknowledgement(0xFFFF, kReceiveSuccess), std::move(file)};
}

}  // namespace qzble
