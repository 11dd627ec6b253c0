/*
 * Checks the byte layout of the file-transfer wire format: checksums, header and block
 * packetizing, response commands and their parsing, and reassembly of a header from its packets.
 * Block packets start with 0xA1 and header packets with 0xA0. Each packet carries a big-endian
 * block number and packet index. The first packet of a block or header adds the total payload
 * length and a checksum before its payload bytes. The builder and parser tests check that the
 * higher-level types produce and accept exactly what the low-level FileTransferWire calls do.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/HexFrames.hpp"
#include "qzble/support/Crc16.hpp"
#include "qzble/transfer/FileTransferBuilders.hpp"
#include "qzble/transfer/FileTransferError.hpp"
#include "qzble/transfer/FileTransferWire.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using Algorithm = FileTransferChecksumAlgorithm;

// Test payloads hold i*7+1 cut to 8 bits, so neighbouring bytes differ and a misplaced byte shows
// up when packets are rejoined; for example, index 37 gives 260, stored as 4.
Bytes sequence(std::size_t n) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return data;
}

// Reduces a packet list to its packet lengths so a whole layout compares against one table row.
std::vector<std::size_t> sizes(const std::vector<Bytes>& packets) {
    std::vector<std::size_t> result;
    for (const auto& p : packets) result.push_back(p.size());
    return result;
}

TEST(FileTransferWire, ChecksumsOfTheTwoAlgorithms) {
    // With no input bytes both checksums return their 0xFFFF starting value unchanged.
    EXPECT_EQ(CRC16::calculate({}), 0xFFFF);
    EXPECT_EQ(fileTransferChecksum({}, Algorithm::modbus), 0xFFFF);
    const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(fileTransferChecksum(check, Algorithm::xmodem), 0x29B1);  // CCITT-FALSE, not XMODEM's 0x31C3
    EXPECT_EQ(fileTransferChecksum(check, Algorithm::modbus), 0x4B37);
}

// One table row: the block length, the MTU it is cut to, and the expected length of each packet in
// order.
struct PacketizeCase {
    const char* name;
    std::size_t payload;
    std::int64_t mtu;
    std::vector<std::size_t> sizes;
};

class Packetizing : public ::testing::TestWithParam<PacketizeCase> {};

TEST_P(Packetizing, CutsFirstAndFurtherPackets) {
    const auto& c = GetParam();
    const Bytes block = sequence(c.payload);
    // Block number 0x0102 is chosen so that its high and low bytes differ, and the checks below
    // can tell them apart at bytes 1 and 2.
    const auto packets = FileTransferWire::packetizeBlock(block, 0x0102, c.mtu, Algorithm::xmodem);
    EXPECT_EQ(sizes(packets), c.sizes);
    // Reassembling the packets gives the block back, with the prefix fields as specified.
    Bytes joined;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto& p = packets[i];
        EXPECT_LE(p.size(), static_cast<std::size_t>(c.mtu));
        // Each packet starts with 0xA1, then the block number high byte first, then the packet
        // index at bytes 3 to 4 counting from zero.
        EXPECT_EQ(p[0], 0xA1);
        EXPECT_EQ(p[1], 0x01);
        EXPECT_EQ(p[2], 0x02);
        EXPECT_EQ((p[3] << 8) | p[4], static_cast<int>(i));
        // Only the first packet has the four extra bytes for block length and checksum, so its
        // payload starts at 9 and every later payload starts at 5.
        const std::size_t prefix = i == 0 ? 9 : 5;
        joined.insert(joined.end(), p.begin() + prefix, p.end());
    }
    EXPECT_EQ(joined, block);
    // The first packet also carries the block length and the block checksum. With
    // Algorithm::xmodem that checksum equals crc16CcittFalse.
    EXPECT_EQ((packets[0][5] << 8) | packets[0][6], static_cast<int>(c.payload));
    EXPECT_EQ((packets[0][7] << 8) | packets[0][8], crc16CcittFalse(block));
}

// For example, mtu10 cuts 11 bytes into 1 byte after the 9-byte first prefix and then 5 and 5
// after 5-byte prefixes, which gives three 10-byte packets. exactFirst and oneByteBlock show that
// a single byte always fits in one 10-byte packet.
INSTANTIATE_TEST_SUITE_P(Table, Packetizing,
                         ::testing::Values(PacketizeCase{"mtu10", 11, 10, {10, 10, 10}},
                                           PacketizeCase{"exactFirst", 1, 10, {10}},
                                           PacketizeCase{"oneByteBlock", 1, 128, {10}},
                                           PacketizeCase{"fullBlock", 4096, 128,
                                                         [] {
                                                             // 4096 bytes at MTU 128 split as 119 in the first
                                                             // packet, then 32 packets of 123 (3936 bytes),
                                                             // leaving 41 bytes. The last packet is therefore 41
                                                             // + 5 = 46 bytes long.
                                                             std::vector<std::size_t> s{128};
                                                             for (int i = 0; i < 32; ++i) s.push_back(128);
                                                             s.push_back(46);
                                                             return s;
                                                         }()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileTransferWire, FullBlockIsThirtyFourPacketsOf119Then32x123Then41Bytes) {
    const auto packets = FileTransferWire::packetizeBlock(sequence(4096), 0, 128, Algorithm::xmodem);
    ASSERT_EQ(packets.size(), 34u);
    EXPECT_EQ(packets.front().size() - 9, 119u);
    EXPECT_EQ(packets[1].size() - 5, 123u);
    EXPECT_EQ(packets.back().size() - 5, 41u);
}

TEST(FileTransferWire, OneByteBlockIsOneTenBytePacket) {
    const Bytes block = {0x5A};
    const auto crc = crc16CcittFalse(block);
    const auto packets = FileTransferWire::packetizeBlock(block, 3, 128, Algorithm::xmodem);
    ASSERT_EQ(packets.size(), 1u);
    // Spells out a whole one-byte packet: the 0xA1 flag, block 3, index 0, length 1, the two
    // checksum bytes high first, then the payload byte.
    EXPECT_EQ(packets[0],
              (Bytes{0xA1, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, static_cast<std::uint8_t>(crc >> 8),
                     static_cast<std::uint8_t>(crc & 0xFF), 0x5A}));
}

TEST(FileTransferWire, HeaderPayloadAndPackets) {
    const Bytes file = sequence(300);
    // The header payload is the type byte, a one-byte name length, the name, a one-byte
    // description length (0 here), a 4-byte big-endian file length (300 = 0x0000012C) and the file
    // checksum from the chosen algorithm.
    const Bytes payload = FileTransferWire::buildHeaderPayload(0, "face.bin", "", file, Algorithm::modbus);
    Bytes expected = {0x00, 0x08, 'f', 'a', 'c', 'e', '.', 'b', 'i', 'n', 0x00, 0x00, 0x00, 0x01, 0x2C};
    const auto crc = crc16Modbus(file);
    expected.push_back(static_cast<std::uint8_t>(crc >> 8));
    expected.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    EXPECT_EQ(payload, expected);

    // Header packets use the same prefix as block packets, with flag 0xA0 and block number 0. At
    // MTU 10 the 17-byte payload leaves 1 byte in the first packet and 5 in each later one.
    const auto packets = FileTransferWire::packetizeHeader(payload, 10, Algorithm::modbus);
    ASSERT_EQ(packets.size(), 5u);  // 1 + 5 + 5 + 5 + 1 payload bytes
    for (const auto& p : packets) {
        EXPECT_EQ(p[0], 0xA0);
        EXPECT_EQ(p[1], 0x00);
        EXPECT_EQ(p[2], 0x00);
    }
    // The first header packet carries the checksum of the whole header payload, here Modbus
    // because of the algorithm passed.
    EXPECT_EQ((packets[0][7] << 8) | packets[0][8], crc16Modbus(payload));
}

TEST(FileTransferWire, BuildersRefuseWhatTheFormatCannotCarry) {
    // The block length field is 16 bits, so 65536 bytes cannot be described while 65535 can. MTU 9
    // leaves no room after the 9-byte first prefix. A 256-byte description overflows its one-byte
    // length.
    EXPECT_THROW(FileTransferWire::packetizeBlock(sequence(65536), 0, 128, Algorithm::xmodem),
                 FileTransferError);
    EXPECT_THROW(FileTransferWire::packetizeBlock(sequence(10), 0, 9, Algorithm::xmodem), FileTransferError);
    EXPECT_THROW(
        FileTransferWire::buildHeaderPayload(0, "a", std::string(256, 'd'), sequence(4), Algorithm::xmodem),
        FileTransferError);
    EXPECT_NO_THROW(FileTransferWire::packetizeBlock(sequence(65535), 0, 128, Algorithm::xmodem));
}

TEST(FileTransferWire, SplitsIntoBlocks) {
    const Bytes data = sequence(10);
    // Ten bytes in blocks of 4 give 4, 4 and 2. The last block is shorter, not padded.
    const auto blocks = FileTransferWire::splitIntoBlocks(data, 4);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2].size(), 2u);
    EXPECT_EQ(blocks[1][0], data[4]);
}

TEST(FileTransferWire, ResponseCommands) {
    struct Case {
        BLECommand command;
        const char* bytes;
    };
    // The block field keeps the low 16 bits (0x11234 becomes 12 34, -1 becomes FF FF), and the
    // code byte is held within 0 to 255 (300 and 999 become FF, -1 becomes 00). With code 3 the
    // block field reads FF FF whatever block is passed, as the first and sixth rows show.
    const std::vector<Case> cases = {
        {FileTransferWire::fileReceiveDataResponse(5, 3), "B1 FF FF 03"},
        {FileTransferWire::fileReceiveDataResponse(0x1234, 0), "B1 12 34 00"},
        {FileTransferWire::fileReceiveDataResponse(0x11234, 4), "B1 12 34 04"},
        {FileTransferWire::fileReceiveHeaderResponse(-1), "B0 00 00 00"},
        {FileTransferWire::fileReceiveHeaderResponse(300), "B0 00 00 FF"},
        {FileTransferResponseCommandBuilder::fileReceiveDataResponse(5, 3), "B1 FF FF 03"},
        {FileTransferResponseCommandBuilder::fileReceiveDataResponse(0x1234, 0), "B1 12 34 00"},
        {FileTransferResponseCommandBuilder::fileReceiveDataResponse(-1, 1), "B1 FF FF 01"},
        {FileTransferResponseCommandBuilder::fileReceiveDataResponse(2, 999), "B1 00 02 FF"},
        {FileTransferResponseCommandBuilder::fileReceiveHeaderResponse(-1), "B0 00 00 00"},
        {FileTransferResponseCommandBuilder::fileReceiveHeaderResponse(2), "B0 00 00 02"},
    };
    // Every response command is sent as a single write with no reply awaited and a 5-second
    // timeout.
    for (const auto& c : cases) {
        EXPECT_EQ(c.command.data, hexFrame(c.bytes)) << c.bytes;
        EXPECT_FALSE(c.command.requiresPacketizing);
        EXPECT_FALSE(c.command.expectsResponse);
        EXPECT_EQ(c.command.timeout, 5.0);
    }
}

TEST(FileTransferWire, ResponseCodesFromRawValues) {
    // Tries every byte value: header codes exist only for 0 to 2 and data codes only for 0 to 4,
    // and each one maps back to the same raw byte.
    for (int raw = 0; raw <= 0xFF; ++raw) {
        const auto byte = static_cast<std::uint8_t>(raw);
        const auto header = fromRawFileHeaderResponse(byte);
        EXPECT_EQ(header.has_value(), raw <= 2) << raw;
        if (header) {
            EXPECT_EQ(rawValue(*header), byte);
        }
        const auto data = fromRawFileDataResponse(byte);
        EXPECT_EQ(data.has_value(), raw <= 4) << raw;
        if (data) {
            EXPECT_EQ(rawValue(*data), byte);
        }
    }
    EXPECT_EQ(fromRawFileHeaderResponse(1), FileHeaderResponse::cancel);
    EXPECT_EQ(fromRawFileDataResponse(3), FileDataResponse::receiveSuccess);
    EXPECT_EQ(fromRawFileDataResponse(4), FileDataResponse::receiveFailed);
}

TEST(FileTransferBuilders, HeaderPacketsAnnounceTheFileWithCcittChecksums) {
    const Bytes file = {0x5A};
    const auto fileCrc = crc16CcittFalse(file);
    // This hand-built payload shows that the tempFile type is written as 0x02 and that the builder
    // always uses CCITT-FALSE for both the file and payload checksums.
    const Bytes payload = {0x02,
                           0x01,
                           'a',
                           0x00,
                           0x00,
                           0x00,
                           0x00,
                           0x01,
                           static_cast<std::uint8_t>(fileCrc >> 8),
                           static_cast<std::uint8_t>(fileCrc & 0xFF)};
    const auto crc = crc16CcittFalse(payload);
    // The expected packet is flag 0xA0, block 0, index 0, then payload length 0x000A and the
    // payload checksum.
    Bytes expected = {0xA0,
                      0x00,
                      0x00,
                      0x00,
                      0x00,
                      0x00,
                      0x0A,
                      static_cast<std::uint8_t>(crc >> 8),
                      static_cast<std::uint8_t>(crc & 0xFF)};
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(
        FileTransferHeaderBuilder::buildHeaderPackets(FileTransferFileType::tempFile, "a", "", file, 128),
        (std::vector<Bytes>{expected}));

    // A small MTU cuts the same payload into numbered packets of block 0.
    const auto packets =
        FileTransferHeaderBuilder::buildHeaderPackets(FileTransferFileType::tempFile, "a", "", file, 10);
    // The 10-byte payload at MTU 10 splits 1 + 5 + 4, so the third packet is a 5-byte prefix plus
    // the last four payload bytes.
    EXPECT_EQ(sizes(packets), (std::vector<std::size_t>{10, 10, 9}));
    EXPECT_EQ(packets[2],
              (Bytes{0xA0, 0x00, 0x00, 0x00, 0x02, payload[6], payload[7], payload[8], payload[9]}));
    // MTU 9 cannot hold even the first prefix with one payload byte, whatever the file type.
    EXPECT_THROW(
        FileTransferHeaderBuilder::buildHeaderPackets(FileTransferFileType::normal, "a", "", file, 9),
        FileTransferError);
}

TEST(FileTransferBuilders, BlockPacketsAreOneListPerBlockNumberedInOrder) {
    const Bytes data = sequence(10);
    // Ten bytes in blocks of 4 give three blocks. Each one is packetized on its own with its index
    // as block number.
    const auto blocks = FileTransferBlockBuilder::buildBlockPackets(data, 4, 10);
    ASSERT_EQ(blocks.size(), 3u);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Bytes block(data.begin() + static_cast<std::ptrdiff_t>(i * 4),
                          data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(i * 4 + 4, 10)));
        // Each block's packet list must equal a direct packetizeBlock call with Algorithm::xmodem,
        // so the builder adds no bytes of its own.
        EXPECT_EQ(blocks[i], FileTransferWire::packetizeBlock(block, static_cast<std::uint16_t>(i), 10,
                                                              Algorithm::xmodem))
            << i;
        EXPECT_EQ(blocks[i][0][2], i);
        EXPECT_EQ((blocks[i][0][7] << 8) | blocks[i][0][8], crc16CcittFalse(block)) << i;
    }
    // An empty file gives no blocks at all, while a block size of zero is refused.
    EXPECT_TRUE(FileTransferBlockBuilder::buildBlockPackets({}, 4, 10).empty());
    EXPECT_THROW(FileTransferBlockBuilder::buildBlockPackets(data, 0, 10), FileTransferError);
    // Block numbers are 16 bits wide: a 65,537th block could not be told from the first.
    EXPECT_THROW(FileTransferBlockBuilder::buildBlockPackets(sequence(0x10001), 1, 10), FileTransferError);
}

TEST(FileTransferWire, ParsesResponses) {
    using W = ParsedHeaderResponse;
    // A code byte outside the known header codes (7 here) is parsed as FileHeaderResponse::error
    // instead of being rejected.
    EXPECT_EQ(FileTransferWire::parseHeaderResponse(hexFrame("B0 00 00 07")),
              (W{FileTransferCommandFlag::fileHeaderResponse, 0, FileHeaderResponse::error}));
    EXPECT_EQ(FileTransferWire::parseHeaderResponse(hexFrame("B0 00 00 01"))->response,
              FileHeaderResponse::cancel);
    // A frame shorter than four bytes, or one whose flag belongs to the other response kind,
    // yields no value.
    EXPECT_FALSE(FileTransferWire::parseHeaderResponse(hexFrame("B0 00 00")));
    EXPECT_FALSE(FileTransferWire::parseHeaderResponse(hexFrame("B1 00 00 00")));
    // Bytes after the fourth are ignored, and data code 5, outside the known range, is parsed as
    // FileDataResponse::error.
    EXPECT_EQ(
        FileTransferWire::parseDataResponse(hexFrame("B1 00 02 04 99")),
        (ParsedDataResponse{FileTransferCommandFlag::fileDataResponse, 2, FileDataResponse::receiveFailed}));
    EXPECT_EQ(FileTransferWire::parseDataResponse(hexFrame("B1 00 02 05"))->response,
              FileDataResponse::error);
}

// Builds a header payload by hand in the wire layout so the parser is tested apart from the
// builders: a 4-byte big-endian length and the checksum high byte first.
Bytes headerPayload(std::string_view name, std::string_view desc, std::uint32_t length, std::uint16_t crc,
                    std::uint8_t type = 0) {
    Bytes p = {type, static_cast<std::uint8_t>(name.size())};
    p.insert(p.end(), name.begin(), name.end());
    p.push_back(static_cast<std::uint8_t>(desc.size()));
    p.insert(p.end(), desc.begin(), desc.end());
    for (int shift : {24, 16, 8, 0}) p.push_back(static_cast<std::uint8_t>(length >> shift));
    p.push_back(static_cast<std::uint8_t>(crc >> 8));
    p.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return p;
}

TEST(FileTransferHeaderParser, DecodesPayloads) {
    struct Case {
        const char* name;
        Bytes payload;
        bool decodes;
        const char* fileName;
        FileTransferFileType type;
    };
    // Type 2 reads as tempFile and any other type as normal. A name that is not valid UTF-8 still
    // decodes, with an empty fileName. The last three rows end inside the name, before the
    // description length, or one byte into the checksum.
    const std::vector<Case> cases = {
        {"plain", headerPayload("a.txt", "note", 10, 0xBEEF), true, "a.txt", FileTransferFileType::normal},
        {"tempType", headerPayload("a", "", 1, 1, 2), true, "a", FileTransferFileType::tempFile},
        {"unknownTypeIsNormal", headerPayload("a", "", 1, 1, 9), true, "a", FileTransferFileType::normal},
        {"badUtf8Name", headerPayload("\xC3\x28", "", 1, 1), true, "", FileTransferFileType::normal},
        {"empty", {}, false, "", FileTransferFileType::normal},
        {"nameOverruns", hexFrame("00 05 61 62"), false, "", FileTransferFileType::normal},
        {"noDescriptionLength", hexFrame("00 01 61"), false, "", FileTransferFileType::normal},
        {"noCrc", hexFrame("00 01 61 00 00 00 00 01 12"), false, "", FileTransferFileType::normal},
    };
    for (const auto& c : cases) {
        const auto header = FileTransferHeaderParser::parseHeaderPayload(c.payload);
        ASSERT_EQ(header.has_value(), c.decodes) << c.name;
        if (!header) continue;
        EXPECT_EQ(header->fileName, c.fileName) << c.name;
        EXPECT_EQ(header->fileType, c.type) << c.name;
    }
    const auto plain =
        FileTransferHeaderParser::parseHeaderPayload(headerPayload("a.txt", "note", 10, 0xBEEF));
    EXPECT_EQ(plain->fileDesc, "note");
    EXPECT_EQ(plain->fileLength, 10);
    EXPECT_EQ(plain->fileCRC, 0xBEEF);
}

TEST(FileTransferHeaderParser, CollectsPacketsUntilTheHeaderIsComplete) {
    // This payload is 22 bytes. At MTU 12 the first packet holds 3 of them and later packets 7
    // each, so they split 3 + 7 + 7 + 5.
    const Bytes payload = headerPayload("clip.mp4", "video", 1234, 0x0102);
    const auto packets = FileTransferWire::packetizeHeader(payload, 12, Algorithm::xmodem);
    ASSERT_EQ(packets.size(), 4u);  // 3 payload bytes, then 7 per packet
    FileTransferHeaderParser parser;
    // A continuation before any first packet is collected, then dropped by the first packet.
    EXPECT_EQ(parser.feed(packets[2]), FileTransferHeaderParser::FeedResult{});
    for (std::size_t i = 0; i + 1 < packets.size(); ++i) {
        EXPECT_EQ(parser.feed(packets[i]), FileTransferHeaderParser::FeedResult{}) << i;
    }
    // The first flag marks that a full header was collected; the second is cleared when the
    // checksum does not match, as the corrupt case below shows.
    EXPECT_EQ(parser.feed(packets.back()), (FileTransferHeaderParser::FeedResult{true, true}));
    ASSERT_TRUE(parser.parsedHeader());
    EXPECT_EQ(parser.parsedHeader()->fileName, "clip.mp4");
    // A frame too short to hold a packet prefix is ignored and leaves the parsed header as it was.
    EXPECT_EQ(parser.feed(hexFrame("A0 00 00")), FileTransferHeaderParser::FeedResult{});

    // A wrong CRC completes without touching the parsed header; a short valid one decodes to nothing.
    Bytes corrupt = FileTransferWire::packetizeHeader(payload, 128, Algorithm::xmodem)[0];
    // Flipping the last payload byte keeps the length intact but breaks the payload checksum.
    corrupt.back() ^= 0xFF;
    EXPECT_EQ(parser.feed(corrupt), (FileTransferHeaderParser::FeedResult{true, false}));
    EXPECT_EQ(parser.parsedHeader()->fileName, "clip.mp4");
    // Three bytes with a matching checksum complete a header. Since they cannot decode, they clear
    // the header that was parsed earlier.
    const Bytes tooShort = hexFrame("00 01 61");
    EXPECT_EQ(parser.feed(FileTransferWire::packetizeHeader(tooShort, 128, Algorithm::xmodem)[0]),
              (FileTransferHeaderParser::FeedResult{true, true}));
    EXPECT_FALSE(parser.parsedHeader());
}

}  // namespace
}  // namespace qzble
