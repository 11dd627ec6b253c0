/*
 * Builds wire packets and response commands by delegating to FileTransferWire, always with the
 * xmodem checksum. Header packets come from one payload split to the mtu. Block packets come from
 * splitting the data by blockSize and packetizing each block under its index.
 */
#include "qzble/transfer/FileTransferBuilders.hpp"

#include "qzble/transfer/FileTransferError.hpp"

namespace qzble {

namespace {
constexpr auto kChecksum = FileTransferChecksumAlgorithm::xmodem;
// A 16-bit block number takes 65536 values, 0 to 0xFFFF, so that is the most blocks a file may
// have.
constexpr std::size_t kMaxBlocks = 0x10000;
}  // namespace

std::vector<Bytes> FileTransferHeaderBuilder::buildHeaderPackets(FileTransferFileType fileType,
                                                                 std::string_view fileName,
                                                                 std::string_view fileDesc, ByteView fileData,
                                                                 std::int64_t mtu) {
    const Bytes payload =
        FileTransferWire::buildHeaderPayload(rawValue(fileType), fileName, fileDesc, fileData, kChecksum);
    return FileTransferWire::packetizeHeader(payload, mtu, kChecksum);
}

std::vector<std::vector<Bytes>> FileTransferBlockBuilder::buildBlockPackets(ByteView fileData,
                                                                            std::int64_t blockSize,
                                                                            std::int64_t mtu) {
    const auto blocks = FileTransferWire::splitIntoBlocks(fileData, blockSize);
    // Checked before packetizing, so an oversized file throws with nothing built.
    if (blocks.size() > kMaxBlocks)
        throw FileTransferError::formatLimitExceeded("more blocks than a 16-bit block number numbers");
    std::vector<std::vector<Bytes>> packets;
    packets.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        packets.push_back(
            FileTransferWire::packetizeBlock(blocks[i], static_cast<std::uint16_t>(i), mtu, kChecksum));
    }
    return packets;
}

BLECommand FileTransferResponseCommandBuilder::fileReceiveHeaderResponse(std::int64_t responseCode) {
    return FileTransferWire::fileReceiveHeaderResponse(responseCode);
}

BLECommand FileTransferResponseCommandBuilder::fileReceiveDataResponse(std::int64_t blockNo,
                                                                       std::int64_t responseCode) {
    return FileTransferWire::fileReceiveDataResponse(blockNo, responseCode);
}

}  // namespace qzble
