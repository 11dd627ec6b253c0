// The inbound file assembler as a table: packet sequences in, acknowledgements and files out.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/HexFrames.hpp"
#include "qzble/channels/payment/QZFileTransInboundAssembler.hpp"
#include "qzble/support/Crc16.hpp"
#include "sim/WearablePayment.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using Assembler = QZFileTransInboundAssembler;
using sim::PaymentFrames;

// Raw bytes of a string, one byte per char, so payloads in the cases can be written as text.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Joins the parts end to end in the given order; used to hand-build frames the simulator's
// builders do not make, such as a header with one byte too many.
Bytes concat(std::vector<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The fixed answers: header accepted, header refused, and the answer to the block that completes
// the file. Each step compares the assembler's acknowledgement with these byte for byte.
const Bytes kAccepted = hexFrame("B0 00 00 00");
const Bytes kRejected = hexFrame("B0 00 00 01");
const Bytes kDone = hexFrame("B1 FF FF 03");
// Block answers depend on the block number, so cases spell them out. In these cases an accepted
// block's answer ends in 00 and a refused one's in 01; for example "B1 00 01 01" refuses block 1.
Bytes blockAck(const char* hex) {
    return hexFrame(hex);
}

// Whole header for a file of type 7 named "abc" with no description. Without fileCRC the file
// passes its check, as the successful cases show. Passing badCRC makes the header announce a
// checksum the payload cannot meet.
Bytes headerFor(const Bytes& payload, std::optional<std::uint16_t> fileCRC = std::nullopt) {
    return PaymentFrames::header(PaymentFrames::metadata(7, "abc", "", payload, fileCRC));
}

// The only packet of a block: the first-packet size is the whole data, so everything fits in
// packet 0. A crc given here replaces the block checksum the packet carries.
Bytes onePacket(std::uint16_t block, const Bytes& bytes, std::optional<std::uint16_t> crc = std::nullopt) {
    return PaymentFrames::blockPackets(block, bytes, bytes.size(), 1, crc).at(0);
}

// The file the assembler should hand out, with headerFor's type, name and empty description.
Assembler::File fileOf(const Bytes& payload) {
    return {7, "abc", "", payload};
}

// One frame fed in and what must come back. An ack of nullopt means the frame must get no answer
// at all; file is set only on the step that completes the file.
struct Step {
    Bytes frame;
    std::optional<Bytes> ack;
    std::optional<Assembler::File> file = std::nullopt;
};

/// Where the assembler stands after the last step: block and packet expected next, bytes kept.
struct Expecting {
    std::int64_t block = 0;
    std::int64_t packet = 0;
    // Bytes of accepted blocks kept so far, not the announced file length.
    std::size_t fileBytes = 0;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<Expecting> after;  // nothing: idle
};

// Each case runs on a fresh assembler. Frames come from the simulator's builders except where a
// malformed frame has to be written out by hand.
std::vector<Case> cases() {
    const Bytes five = text("abcde");
    const Bytes forty = text("0123456789012345678901234567890123456789");
    const auto forty3 = PaymentFrames::blockPackets(0, forty, 31, 5);  // 31 + 5 + 4 bytes
    const Bytes six = text("abcdef");
    const Bytes abc = text("abc");
    const Bytes de = text("de");
    // XOR with 0xFFFF flips every bit, so badCRC always differs from the true checksum of five. It
    // serves both as a wrong block checksum and as a wrong file checksum.
    const auto badCRC = static_cast<std::uint16_t>(crc16Modbus(five) ^ 0xFFFF);
    // The 40 bytes as one block of two packets: 31 bytes in packet 0, the remaining 9 in packet 1.
    const auto split40 = PaymentFrames::blockPackets(0, forty, 31, 9);
    // Worked example, "a later block": the file has six bytes, and block 0 "ab" is accepted. Block
    // 2 then arrives where block 1 is expected, is refused under its own number 2, and leaves
    // nextBlock 1 with two bytes kept. In "block length beyond the rest", 3 + 3 = 6 exceeds the 5
    // announced, so block 1 is refused and only the first three bytes stay.
    return {
        {"one block of one packet",
         {{headerFor(five), kAccepted}, {onePacket(0, five), kDone, fileOf(five)}},
         std::nullopt},
        {"two blocks",
         {{headerFor(five), kAccepted},
          {onePacket(0, abc), blockAck("B1 00 00 00")},
          {onePacket(1, de), kDone, fileOf(five)}},
         std::nullopt},
        {"a block of two packets answers after the last",
         {{headerFor(forty), kAccepted},
          {split40.at(0), std::nullopt},
          {split40.at(1), kDone, fileOf(forty)}},
         std::nullopt},
        {"packet 1 first: resend block 0, still expecting packet 0",
         {{headerFor(forty), kAccepted}, {split40.at(1), blockAck("B1 00 00 01")}},
         Expecting{0, 0, 0}},
        {"a later block: answered with the frame's block number",
         {{headerFor(six), kAccepted},
          {onePacket(0, text("ab")), blockAck("B1 00 00 00")},
          {onePacket(2, text("ef")), blockAck("B1 00 02 01")}},
         Expecting{1, 0, 2}},
        {"wrong block checksum, then the block again",
         {{headerFor(five), kAccepted},
          {onePacket(0, five, badCRC), blockAck("B1 00 00 01")},
          {onePacket(0, five), kDone, fileOf(five)}},
         std::nullopt},
        {"a lost packet: the device's resend from packet 0 restarts the block",
         {{headerFor(forty), kAccepted},
          {forty3.at(0), std::nullopt},
          {forty3.at(2), blockAck("B1 00 00 01")},
          {forty3.at(0), std::nullopt},
          {forty3.at(1), std::nullopt},
          {forty3.at(2), kDone, fileOf(forty)}},
         std::nullopt},
        {"the last block fails the file checksum; earlier blocks stay",
         {{headerFor(five, badCRC), kAccepted},
          {onePacket(0, abc), blockAck("B1 00 00 00")},
          {onePacket(1, de), blockAck("B1 00 01 01")}},
         Expecting{1, 0, 3}},
        {"a block longer than announced",
         {{headerFor(five), kAccepted},
          {concat({hexFrame("A1 00 00 00 00 00 03"), hexFrame("00 00"), five}), blockAck("B1 00 00 01")}},
         Expecting{0, 0, 0}},
        {"block length 0",
         {{headerFor(five), kAccepted}, {hexFrame("A1 00 00 00 00 00 00 00 00"), blockAck("B1 00 00 01")}},
         Expecting{0, 0, 0}},
        {"block length beyond the rest of the file",
         {{headerFor(five), kAccepted},
          {onePacket(0, abc), blockAck("B1 00 00 00")},
          {onePacket(1, abc), blockAck("B1 00 01 01")}},
         Expecting{1, 0, 3}},
        {"a first packet shorter than 9 bytes",
         {{headerFor(five), kAccepted}, {hexFrame("A1 00 00 00 00 00 05 00"), blockAck("B1 00 00 01")}},
         Expecting{0, 0, 0}},
        {"header checksum wrong",
         {{PaymentFrames::header(PaymentFrames::metadata(7, "abc", "", five), 0x1234), kRejected}},
         std::nullopt},
        {"a bad header drops the file in progress",
         {{headerFor(five), kAccepted},
          {onePacket(0, abc), blockAck("B1 00 00 00")},
          {PaymentFrames::header(PaymentFrames::metadata(7, "", "", five)), kRejected},
          {onePacket(1, de), std::nullopt}},
         std::nullopt},
        {"a new header replaces the file in progress",
         {{headerFor(five), kAccepted},
          {onePacket(0, abc), blockAck("B1 00 00 00")},
          {headerFor(abc), kAccepted},
          {onePacket(0, abc), kDone, fileOf(abc)}},
         std::nullopt},
        {"a header of the wrong length is not answered and keeps the file",
         {{headerFor(five), kAccepted},
          {onePacket(0, abc), blockAck("B1 00 00 00")},
          {concat({headerFor(five), hexFrame("00")}), std::nullopt},
          {hexFrame("A0 00 00 00 00 00 0C"), std::nullopt}},
         Expecting{1, 0, 3}},
        {"header bytes 1 to 4 are not examined",
         {{[&] {
               auto h = headerFor(five);
               // Overwrites header bytes 1 to 4 with arbitrary values. The header must still be
               // accepted, so the assembler's checks must not read these bytes.
               h[1] = 0xDE, h[2] = 0xAD, h[3] = 0xBE, h[4] = 0xEF;
               return h;
           }(),
           kAccepted}},
         Expecting{0, 0, 0}},
        {"data without a file, short data, other frames",
         {{onePacket(0, five), std::nullopt},
          {hexFrame("A1 00 00 00"), std::nullopt},
          {hexFrame("B1 00 00 00"), std::nullopt},
          {Bytes{}, std::nullopt}},
         std::nullopt},
    };
}

// For each case: feed the steps in order, compare acknowledgement and file at every step, then
// compare the resting state. ASSERT_EQ ends the whole test on a mismatch, because comparing the
// state's fields would then mean nothing.
TEST(FileTransInboundAssemblerTests, PacketSequencesGiveTheirAcknowledgementsAndFiles) {
    for (const auto& c : cases()) {
        Assembler assembler;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto event = assembler.handle(c.steps[i].frame);
            EXPECT_EQ(event.acknowledgement, c.steps[i].ack) << c.name << ", step " << i;
            EXPECT_EQ(event.file, c.steps[i].file) << c.name << ", step " << i;
        }
        const auto& transfer = assembler.transfer();
        ASSERT_EQ(transfer.has_value(), c.after.has_value()) << c.name;
        // Idle on both sides; nothing further to compare for this case.
        if (!transfer) continue;
        EXPECT_EQ(transfer->nextBlock, c.after->block) << c.name;
        EXPECT_EQ(transfer->nextPacket, c.after->packet) << c.name;
        EXPECT_EQ(transfer->fileBytes.size(), c.after->fileBytes) << c.name;
    }
}

// Builds a header by hand: a seven-byte prefix, the crc16Modbus of the metadata high byte first,
// then the metadata. The assembler must read type 7, name "abc" and length 5 from it.
// PaymentFrames::header must make the same bytes, which keeps the simulator and this layout in
// step.
TEST(FileTransInboundAssemblerTests, TheWrittenHeaderExampleReadsAsBuilt) {
    // The layout these tests trace is: type, name length, name, description length, a four-byte
    // big-endian file length (5), then two bytes of file checksum.
    const Bytes metadata = hexFrame("07 03 61 62 63 00 00 00 00 05 00 00");
    const auto crc = crc16Modbus(metadata);
    const Bytes header =
        concat({hexFrame("A0 00 00 00 00 00 0C"),
                Bytes{static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)}, metadata});
    Assembler assembler;
    EXPECT_EQ(assembler.handle(header).acknowledgement, kAccepted);
    ASSERT_TRUE(assembler.transfer());
    EXPECT_EQ(assembler.transfer()->type, 7);
    EXPECT_EQ(assembler.transfer()->name, "abc");
    EXPECT_EQ(assembler.transfer()->fileLength, 5);
    EXPECT_EQ(PaymentFrames::header(metadata), header);
}

// Each metadata is checked through parseMetadata and inside a full header, and the two must agree.
// A valid one is accepted and leaves a file in progress; an invalid one is refused and leaves
// none.
TEST(FileTransInboundAssemblerTests, MetadataRules) {
    // Type 7, name "abc", no description, the given length as four big-endian bytes, then file
    // checksum 0x1234; for example 0x100000 gives 00 10 00 00.
    const auto withLength = [](std::uint32_t length) {
        return concat({hexFrame("07 03 61 62 63 00"),
                       Bytes{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                             static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)},
                       hexFrame("12 34")});
    };
    struct MetadataCase {
        const char* name;
        Bytes metadata;
        bool valid;
    };
    // Rules these cases pin: a file length from 1 to 0x100000 inclusive, a non-empty UTF-8 name
    // and a UTF-8 description. Every length must stay inside the metadata, no bytes may trail, and
    // the metadata needs at least 9 bytes.
    const MetadataCase metadataCases[] = {
        {"name abc, no description", withLength(5), true},
        {"largest file", withLength(0x100000), true},
        {"one byte too large", withLength(0x100001), false},
        {"empty file", withLength(0), false},
        {"empty name", hexFrame("07 00 00 00 00 00 05 12 34 00"), false},
        {"description of two bytes", hexFrame("07 01 61 02 78 79 00 00 00 05 12 34"), true},
        {"description longer than the metadata", hexFrame("07 01 61 05 78 79 00 00 00 05 12 34"), false},
        {"one byte too many", concat({withLength(5), hexFrame("00")}), false},
        {"name length beyond the metadata", hexFrame("07 0A 61 62 63 00 00 00 00 05 12"), false},
        {"name not UTF-8", hexFrame("07 01 FF 00 00 00 00 05 12 34"), false},
        {"description not UTF-8", hexFrame("07 01 61 01 C3 00 00 00 05 12 34"), false},
        {"shorter than 9 bytes", hexFrame("07 01 61 00 00 00 00 05"), false},
    };
    for (const auto& c : metadataCases) {
        const auto transfer = Assembler::parseMetadata(c.metadata);
        EXPECT_EQ(transfer.has_value(), c.valid) << c.name;
        // The whole header says the same: accepted, or rejected with no file in progress.
        Assembler assembler;
        EXPECT_EQ(assembler.handle(PaymentFrames::header(c.metadata)).acknowledgement,
                  c.valid ? kAccepted : kRejected)
            << c.name;
        EXPECT_EQ(assembler.isReceiving(), c.valid) << c.name;
    }
    // A two-byte description moves every later field, so this checks that the length and the final
    // two bytes (fileCRC 0x1234, high byte first) are read at the shifted offsets.
    const auto parsed = Assembler::parseMetadata(hexFrame("09 01 61 02 78 79 00 00 00 05 12 34"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->type, 9);
    EXPECT_EQ(parsed->description, "xy");
    EXPECT_EQ(parsed->fileCRC, 0x1234);
}

// reset() leaves no transfer, so a packet for the dropped file gets the default Event: no
// acknowledgement and no file.
TEST(FileTransInboundAssemblerTests, ResetDropsTheFileInProgress) {
    Assembler assembler;
    assembler.handle(headerFor(text("hello")));
    assembler.reset();
    EXPECT_FALSE(assembler.isReceiving());
    EXPECT_EQ(assembler.handle(onePacket(0, text("hello"))), Assembler::Event{});
}

}  // namespace
}  // namespace qzble
