/*
 * Encodes and decodes the packets of a block-based file transfer. A header payload that describes
 * a file, and each data block, is cut into MTU-sized packets. Every packet starts with a flag
 * byte, a big-endian block number and a packet index, and the first packet of a run also carries
 * the run's length and checksum. splitIntoBlocks cuts a file into blocks, and packetizeBlock turns
 * each block into packets. Inbound, FileTransferHeaderParser gathers header packets into one
 * buffer until the announced length has arrived, checks it with CRC-16/CCITT-FALSE and decodes its
 * fields; the four-byte acknowledgements have their own builders and parsers.
 */
#include "qzble/transfer/FileTransferWire.hpp"

#include <algorithm>
#include <limits>

#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/Crc16.hpp"
#include "qzble/support/Unicode.hpp"
#include "qzble/transfer/FileTransferError.hpp"

namespace qzble {

namespace {

// Bytes before the payload in a run's first packet: the flag, then block number, packet index 0,
// payload length and checksum, two bytes each.
constexpr std::size_t kFirstPrefix = 9;
// Later packets carry only the flag, the block number and the packet index.
constexpr std::size_t kNextPrefix = 5;
// The payload length travels in two bytes, so one run holds at most 65535 bytes.
constexpr std::size_t kMaxPayload = 0xFFFF;
constexpr std::size_t kMaxPackets = 0x10000;

// Big-endian, high byte first: 0x1234 appends 12 then 34.
void appendU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::vector<Bytes> packetize(FileTransferCommandFlag flag, std::uint16_t blockNo, ByteView payload,
                             std::int64_t mtu, FileTransferChecksumAlgorithm algorithm) {
    // An MTU of 10 is the least that leaves room for one payload byte after the 9-byte first
    // prefix.
    if (mtu < 10) throw FileTransferError::invalidMTU(mtu);
    if (payload.size() > kMaxPayload) {
        throw FileTransferError::formatLimitExceeded(
            "a header or block of " + std::to_string(payload.size()) + " bytes (at most 65535)");
    }
    // Capping at 65544 lets a maximal payload fit in one first packet; a larger MTU adds nothing.
    const auto packetSize = static_cast<std::size_t>(std::min<std::int64_t>(mtu, kMaxPayload + kFirstPrefix));
    const std::size_t firstChunk = std::min(payload.size(), packetSize - kFirstPrefix);
    const std::size_t rest = payload.size() - firstChunk;
    const std::size_t nextChunk = packetSize - kNextPrefix;
    // One first packet plus the rest rounded up to whole later packets. With mtu 20 and 30 bytes,
    // the first chunk is 11, the rest is 19 and a later chunk is 15, so count = 1 + 33/15 = 3 and
    // the packets are 20, 20 and 9 bytes long. An empty payload gives one 9-byte packet.
    const std::size_t count = 1 + (rest + nextChunk - 1) / nextChunk;
    if (count > kMaxPackets)
        throw FileTransferError::formatLimitExceeded("more packets than a 16-bit index numbers");

    std::vector<Bytes> packets;
    packets.reserve(count);
    Bytes first;
    first.reserve(kFirstPrefix + firstChunk);
    first.push_back(static_cast<std::uint8_t>(flag));
    appendU16(first, blockNo);
    // The first packet is always index 0, and its length and checksum cover the whole payload, not
    // only this packet's chunk.
    appendU16(first, 0);
    appendU16(first, static_cast<std::uint16_t>(payload.size()));
    appendU16(first, fileTransferChecksum(payload, algorithm));
    first.insert(first.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(firstChunk));
    packets.push_back(std::move(first));

    std::size_t offset = firstChunk;
    // Later packets are numbered from 1 in payload order, and each takes up to packetSize - 5
    // bytes.
    for (std::uint16_t index = 1; offset < payload.size(); ++index) {
        const std::size_t chunk = std::min(nextChunk, payload.size() - offset);
        Bytes packet;
        packet.reserve(kNextPrefix + chunk);
        packet.push_back(static_cast<std::uint8_t>(flag));
        appendU16(packet, blockNo);
        appendU16(packet, index);
        packet.insert(packet.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                      payload.begin() + static_cast<std::ptrdiff_t>(offset + chunk));
        packets.push_back(std::move(packet));
        offset += chunk;
    }
    return packets;
}

// Name or description bytes that are not valid UTF-8 become an empty string instead of failing the
// whole header.
std::string decodeOrEmpty(ByteView bytes) {
    return decodeUtf8Strict(bytes).value_or(std::string());
}

}  // namespace

// Only the four known flags map; every other byte gives nothing.
std::optional<FileTransferCommandFlag> fromRawFileTransferCommandFlag(std::uint8_t raw) {
    switch (raw) {
        case 0xA0:
        case 0xB0:
        case 0xA1:
        case 0xB1:
            return static_cast<FileTransferCommandFlag>(raw);
        default:
            return std::nullopt;
    }
}

std::optional<FileTransferFileType> fromRawFileTransferFileType(std::uint8_t raw) {
    if (raw > 2) return std::nullopt;
    return static_cast<FileTransferFileType>(raw);
}

std::optional<FileHeaderResponse> fromRawFileHeaderResponse(std::uint8_t raw) {
    // The codes run without gaps from 0, so one upper bound is enough: 0 to 2 here and 0 to 4 for
    // data responses.
    if (raw > rawValue(FileHeaderResponse::error)) return std::nullopt;
    return static_cast<FileHeaderResponse>(raw);
}

std::optional<FileDataResponse> fromRawFileDataResponse(std::uint8_t raw) {
    if (raw > rawValue(FileDataResponse::receiveFailed)) return std::nullopt;
    return static_cast<FileDataResponse>(raw);
}

// Always CCITT-FALSE, whatever algorithm the sender chose; the header parser verifies with this.
std::uint16_t CRC16::calculate(ByteView data) {
    return crc16CcittFalse(data);
}

std::uint16_t fileTransferChecksum(ByteView data, FileTransferChecksumAlgorithm algorithm) {
    // Every algorithm other than modbus gets CCITT-FALSE.
    return algorithm == FileTransferChecksumAlgorithm::modbus ? crc16Modbus(data) : crc16CcittFalse(data);
}

namespace FileTransferWire {

// The layout is type, name length, name, description length, description, the file length as two
// big-endian halves (the same bytes as one big-endian 32-bit value), and the checksum of the whole
// file data. The name and description limits count UTF-8 bytes, because each length field is one
// byte.
Bytes buildHeaderPayload(std::uint8_t fileType, std::string_view fileName, std::string_view fileDesc,
                         ByteView fileData, FileTransferChecksumAlgorithm algorithm) {
    if (fileName.size() > 255)
        throw FileTransferError::invalidFileNameUTF8Length(std::int64_t(fileName.size()));
    if (fileDesc.size() > 255) {
        throw FileTransferError::formatLimitExceeded("a description of " + std::to_string(fileDesc.size()) +
                                                     " bytes (at most 255)");
    }
    if (fileData.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw FileTransferError::formatLimitExceeded("a file of 4 GiB or more");
    }
    Bytes payload;
    // The 9 fixed bytes are the type, two length bytes, four file-length bytes and two checksum
    // bytes.
    payload.reserve(9 + fileName.size() + fileDesc.size());
    payload.push_back(fileType);
    payload.push_back(static_cast<std::uint8_t>(fileName.size()));
    payload.insert(payload.end(), fileName.begin(), fileName.end());
    payload.push_back(static_cast<std::uint8_t>(fileDesc.size()));
    payload.insert(payload.end(), fileDesc.begin(), fileDesc.end());
    const auto length = static_cast<std::uint32_t>(fileData.size());
    appendU16(payload, static_cast<std::uint16_t>(length >> 16));
    appendU16(payload, static_cast<std::uint16_t>(length & 0xFFFF));
    appendU16(payload, fileTransferChecksum(fileData, algorithm));
    return payload;
}

std::vector<Bytes> packetizeHeader(ByteView payload, std::int64_t mtu,
                                   FileTransferChecksumAlgorithm algorithm) {
    // Header runs always use block number 0.
    return packetize(FileTransferCommandFlag::fileHeader, 0, payload, mtu, algorithm);
}

std::vector<Bytes> packetizeBlock(ByteView block, std::uint16_t blockNo, std::int64_t mtu,
                                  FileTransferChecksumAlgorithm algorithm) {
    return packetize(FileTransferCommandFlag::fileData, blockNo, block, mtu, algorithm);
}

std::vector<ByteView> splitIntoBlocks(ByteView data, std::int64_t blockSize) {
    if (blockSize < 1) throw FileTransferError::invalidBlockSize(blockSize);
    const auto size = static_cast<std::size_t>(blockSize);
    std::vector<ByteView> blocks;
    blocks.reserve(data.size() / size + 1);
    // Each view starts where the last one ended, and the last may be shorter, so data must outlive
    // the views. 10 bytes with blockSize 4 give 4, 4 and 2 bytes; empty data gives no blocks.
    for (std::size_t offset = 0; offset < data.size(); offset += std::min(size, data.size() - offset)) {
        blocks.push_back(data.subspan(offset, std::min(size, data.size() - offset)));
    }
    return blocks;
}

BLECommand fileReceiveHeaderResponse(std::int64_t responseCode) {
    return commands::unanswered({0xB0, 0x00, 0x00, commands::clampedByte(responseCode)});
}

BLECommand fileReceiveDataResponse(std::int64_t blockNo, std::int64_t responseCode) {
    const std::uint8_t code = commands::clampedByte(responseCode);
    // The comparison is on the clamped byte, and for this code blockNo is not sent at all.
    if (code == rawValue(FileDataResponse::receiveSuccess)) {
        return commands::unanswered({0xB1, 0xFF, 0xFF, code});
    }
    // Only the low 16 bits go out: 70000 (0x11170) sends 11 70, and -1 sends FF FF through the
    // unsigned conversion.
    const auto block = static_cast<std::uint16_t>(static_cast<std::uint64_t>(blockNo) & 0xFFFF);
    return commands::unanswered(
        {0xB1, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block & 0xFF), code});
}

std::optional<ParsedHeaderResponse> parseHeaderResponse(ByteView packet) {
    ByteReader reader(packet);
    const auto flag = reader.readU8();
    const auto block = reader.readU16();
    const auto code = reader.readU8();
    // All four bytes must be present and the flag must match; bytes after the fourth are ignored.
    if (!flag || !block || !code || *flag != 0xB0) return std::nullopt;
    // A code the format does not know reads as a refusal.
    const auto response = fromRawFileHeaderResponse(*code).value_or(FileHeaderResponse::error);
    return ParsedHeaderResponse{FileTransferCommandFlag::fileHeaderResponse, *block, response};
}

std::optional<ParsedDataResponse> parseDataResponse(ByteView packet) {
    ByteReader reader(packet);
    const auto flag = reader.readU8();
    const auto block = reader.readU16();
    const auto code = reader.readU8();
    if (!flag || !block || !code || *flag != 0xB1) return std::nullopt;
    // As with headers, an unknown code reads as error.
    const auto response = fromRawFileDataResponse(*code).value_or(FileDataResponse::error);
    return ParsedDataResponse{FileTransferCommandFlag::fileDataResponse, *block, response};
}

}  // namespace FileTransferWire

FileTransferHeaderParser::FeedResult FileTransferHeaderParser::feed(ByteView packet) {
    ByteReader reader(packet);
    // Skips the flag and block number; neither is checked here.
    if (!reader.skip(3)) return {};
    const auto index = reader.readU16();
    if (!index) return {};
    // Index 0 starts a new header: the buffer restarts with the whole packet, prefix included, so
    // the length and CRC sit at offsets 5 and 7. Any other index only appends the bytes after its
    // 5-byte prefix, in arrival order, and the index value itself is not checked.
    if (*index == 0) {
        receiveBuffer_.assign(packet.begin(), packet.end());
    } else if (packet.size() > kNextPrefix) {
        receiveBuffer_.insert(receiveBuffer_.end(), packet.begin() + kNextPrefix, packet.end());
    }
    // Until the first packet's prefix is in the buffer these reads give nothing, and the feed
    // reports the header incomplete.
    const auto length = be16(receiveBuffer_, 5);
    const auto crc = be16(receiveBuffer_, 7);
    // The header is complete once 9 + length bytes are buffered; bytes past that are ignored.
    if (!length || !crc || receiveBuffer_.size() < kFirstPrefix + *length) return {};
    const ByteView payload = ByteView(receiveBuffer_).subspan(kFirstPrefix, *length);
    // The check always uses CCITT-FALSE. On a mismatch the parsed header is left as it was, yet
    // the feed still counts as complete.
    const bool crcValid = CRC16::calculate(payload) == *crc;
    if (crcValid) parsedHeader_ = parseHeaderPayload(payload);
    isComplete_ = true;
    return {true, crcValid};
}

// Call this between headers: feed on index 0 replaces only the buffer, not the completion flag or
// the parsed header.
void FileTransferHeaderParser::reset() {
    receiveBuffer_.clear();
    isComplete_ = false;
    parsedHeader_.reset();
}

std::optional<FileTransferHeaderParser::ParsedFileHeader> FileTransferHeaderParser::parseHeaderPayload(
    ByteView payload) {
    ByteReader reader(payload);
    const auto type = reader.readU8();
    if (!type) return std::nullopt;
    ParsedFileHeader header;
    // Types 2 and 1 map to their kinds; any other byte, not only 0, reads as normal.
    header.fileType = *type == 2   ? FileTransferFileType::tempFile
                      : *type == 1 ? FileTransferFileType::continuous
                                   : FileTransferFileType::normal;
    const auto nameLength = reader.readU8();
    if (!nameLength) return std::nullopt;
    const auto name = reader.readView(*nameLength);
    if (!name) return std::nullopt;
    const auto descLength = reader.readU8();
    if (!descLength) return std::nullopt;
    const auto desc = reader.readView(*descLength);
    const auto length = reader.readU32();
    const auto crc = reader.readU16();
    // The description, file length and CRC are checked together; bytes after the CRC are ignored.
    if (!desc || !length || !crc) return std::nullopt;
    header.fileName = decodeOrEmpty(*name);
    header.fileDesc = decodeOrEmpty(*desc);
    header.fileLength = *length;
    header.fileCRC = *crc;
    return header;
}

}  // namespace qzble
