#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/transfer/FileTransferWire.hpp"

namespace qzble {

/// The packets a host sends to offer a file: its header, then its blocks. Both checksum with
/// CRC-16/CCITT-FALSE. Input the format cannot carry is refused with a `FileTransferError`.
struct FileTransferHeaderBuilder {
    static std::vector<Bytes> buildHeaderPackets(FileTransferFileType fileType, std::string_view fileName,
                                                 std::string_view fileDesc, ByteView fileData,
                                                 std::int64_t mtu);
};

struct FileTransferBlockBuilder {
    /// One packet list per block, in block order; block i carries block number i.
    static std::vector<std::vector<Bytes>> buildBlockPackets(ByteView fileData, std::int64_t blockSize,
                                                             std::int64_t mtu);
};

/// The receiver's answers to a header and to a block, as unanswered single-write commands.
struct FileTransferResponseCommandBuilder {
    /// B0 00 00 code, the code clamped to 0...255.
    static BLECommand fileReceiveHeaderResponse(std::int64_t responseCode);
    /// B1 block code, or B1 FF FF 03 for `receiveSuccess`.
    static BLECommand fileReceiveDataResponse(std::int64_t blockNo, std::int64_t responseCode);
};

}  // namespace qzble
