#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/transfer/FileTransferChecksumAlgorithm.hpp"

namespace qzble {

/// The block protocol's published values. The library sends and receives its packets over the
/// session's command channel; the UUIDs are for hosts.
namespace FileTransferConstants {
inline constexpr std::string_view serviceUUID = "6e400011-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view writeCharUUID = "6e400012-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view notifyCharUUID = "6e400013-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr double defaultReceiveTimeout = 5.0;
inline constexpr double packageSendInterval = 0.02;
}  // namespace FileTransferConstants

/// First byte of every packet.
enum class FileTransferCommandFlag : std::uint8_t {
    fileHeader = 0xA0,
    fileHeaderResponse = 0xB0,
    fileData = 0xA1,
    fileDataResponse = 0xB1,
};
constexpr std::uint8_t rawValue(FileTransferCommandFlag value) {
    return static_cast<std::uint8_t>(value);
}
std::optional<FileTransferCommandFlag> fromRawFileTransferCommandFlag(std::uint8_t raw);

enum class FileTransferFileType : std::uint8_t { normal = 0, continuous = 1, tempFile = 2 };
constexpr std::uint8_t rawValue(FileTransferFileType value) {
    return static_cast<std::uint8_t>(value);
}
std::optional<FileTransferFileType> fromRawFileTransferFileType(std::uint8_t raw);

enum class FileHeaderResponse : std::uint8_t { success = 0, cancel = 1, error = 2 };
constexpr std::uint8_t rawValue(FileHeaderResponse value) {
    return static_cast<std::uint8_t>(value);
}
std::optional<FileHeaderResponse> fromRawFileHeaderResponse(std::uint8_t raw);

enum class FileDataResponse : std::uint8_t {
    success = 0,
    cancel = 1,
    error = 2,
    receiveSuccess = 3,  ///< the receiver has the whole file and its CRC matched
    receiveFailed = 4,   ///< the receiver has the whole file and its CRC did not match
};
constexpr std::uint8_t rawValue(FileDataResponse value) {
    return static_cast<std::uint8_t>(value);
}
std::optional<FileDataResponse> fromRawFileDataResponse(std::uint8_t raw);

/// CRC-16/CCITT-FALSE, the checksum every received header and file is verified with.
struct CRC16 {
    static std::uint16_t calculate(ByteView data);
};

std::uint16_t fileTransferChecksum(ByteView data, FileTransferChecksumAlgorithm algorithm);

struct ParsedHeaderResponse {
    FileTransferCommandFlag flag = FileTransferCommandFlag::fileHeaderResponse;
    std::uint16_t blockNo = 0;
    FileHeaderResponse response = FileHeaderResponse::success;
    friend bool operator==(const ParsedHeaderResponse&, const ParsedHeaderResponse&) = default;
};

struct ParsedDataResponse {
    FileTransferCommandFlag flag = FileTransferCommandFlag::fileDataResponse;
    std::uint16_t blockNo = 0;
    FileDataResponse response = FileDataResponse::success;
    friend bool operator==(const ParsedDataResponse&, const ParsedDataResponse&) = default;
};

/// Builders, splitters and parsers of the block protocol. Builders throw
/// `FileTransferError::formatLimitExceeded` (or `invalidMTU`) for input the format cannot carry;
/// parsers of device input never throw and give nothing for malformed input.
namespace FileTransferWire {

/// File type, name, description, length and CRC of `fileData`.
Bytes buildHeaderPayload(std::uint8_t fileType, std::string_view fileName, std::string_view fileDesc,
                         ByteView fileData, FileTransferChecksumAlgorithm algorithm);

/// The packets of a header payload (flag 0xA0, block number 0).
std::vector<Bytes> packetizeHeader(ByteView payload, std::int64_t mtu,
                                   FileTransferChecksumAlgorithm algorithm);
/// The packets of one block (flag 0xA1).
std::vector<Bytes> packetizeBlock(ByteView block, std::uint16_t blockNo, std::int64_t mtu,
                                  FileTransferChecksumAlgorithm algorithm);
/// Consecutive views of at most `blockSize` bytes; they point into `data`.
std::vector<ByteView> splitIntoBlocks(ByteView data, std::int64_t blockSize);

/// B0 00 00 code, the code clamped to 0...255.
BLECommand fileReceiveHeaderResponse(std::int64_t responseCode);
/// B1 block code, or B1 FF FF 03 for `receiveSuccess`.
BLECommand fileReceiveDataResponse(std::int64_t blockNo, std::int64_t responseCode);

std::optional<ParsedHeaderResponse> parseHeaderResponse(ByteView packet);
std::optional<ParsedDataResponse> parseDataResponse(ByteView packet);

}  // namespace FileTransferWire

/// Collects the packets of one inbound header.
class FileTransferHeaderParser {
  public:
    struct ParsedFileHeader {
        FileTransferFileType fileType = FileTransferFileType::normal;
        std::string fileName;
        std::string fileDesc;
        std::int64_t fileLength = 0;
        std::uint16_t fileCRC = 0;
        friend bool operator==(const ParsedFileHeader&, const ParsedFileHeader&) = default;
    };

    struct FeedResult {
        bool complete = false;
        /// Present once complete: whether the header's CRC matched.
        std::optional<bool> crcValid;
        friend bool operator==(const FeedResult&, const FeedResult&) = default;
    };

    /// One header packet (the caller routes 0xA0 packets here).
    FeedResult feed(ByteView packet);
    void reset();

    bool isComplete() const { return isComplete_; }
    const std::optional<ParsedFileHeader>& parsedHeader() const { return parsedHeader_; }
    std::size_t bufferedBytes() const { return receiveBuffer_.size(); }

    /// Decodes a header payload; nothing when it is too short for its fields.
    static std::optional<ParsedFileHeader> parseHeaderPayload(ByteView payload);

  private:
    Bytes receiveBuffer_;
    bool isComplete_ = false;
    std::optional<ParsedFileHeader> parsedHeader_;
};

}  // namespace qzble
