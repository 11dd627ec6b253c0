/*
 * Checks how BLEPacketizer splits an outgoing frame into radio packets and how it rebuilds
 * incoming notifications into frames. With lengths (20, 19), the first packet carries up to 20
 * frame bytes. Each later packet carries a sequence byte, counting from 0 and wrapping at 256,
 * followed by up to 19 frame bytes. Reassembly keeps its progress in a FrameReassemblyState:
 * reassembleFirst reads a packet when nothing is pending, reassembleNext extends a pending frame,
 * and feed picks between them the way a caller must. Malformed or out-of-order input is dropped or
 * read afresh rather than delivered as a broken frame.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "LinkTestHelpers.hpp"
#include "qzble/link/BLEPacketizer.hpp"

namespace qzble {
namespace {

using linktest::counting;
using linktest::hex;
using Buffer = Bytes;

// Shared by most tests: 20 bytes go in the first packet, and 19 frame bytes follow the sequence
// byte in each later packet.
const BLEPacketizer kPacketizer(20, 19);

struct SplitCase {
    std::size_t frameSize;
    std::size_t packets;
    std::size_t lastPacketSize;
};

// Prints only the frame size, so gtest's output names a failing case by it.
inline std::ostream& operator<<(std::ostream& os, const SplitCase& c) {
    return os << c.frameSize;
}

class PacketSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PacketSplit, CutsFirstPacketAndSequencedContinuations) {
    const auto& c = GetParam();
    // Counting bytes make neighbours differ, so a misplaced or lost byte breaks the join check
    // below.
    const auto frame = counting(c.frameSize, 0x40);
    const auto packets = kPacketizer.packetize(frame);
    ASSERT_EQ(packets.size(), c.packets);
    // A zero-byte frame yields no packets, and back() would be undefined on an empty list.
    if (packets.empty()) return;
    EXPECT_EQ(packets.back().size(), c.lastPacketSize);
    // First packet is the frame's head; every continuation starts with its number.
    Buffer joined(packets[0].begin(), packets[0].end());
    EXPECT_LE(packets[0].size(), 20u);
    for (std::size_t k = 1; k < packets.size(); ++k) {
        ASSERT_GE(packets[k].size(), 2u);
        EXPECT_LE(packets[k].size(), 20u);
        // Packet k is continuation k-1, so its sequence byte is (k-1) mod 256; packet 257, for
        // example, carries 0x00.
        EXPECT_EQ(packets[k][0], static_cast<std::uint8_t>((k - 1) % 256));
        // Skips the sequence byte, so the joined payload must equal the frame byte for byte.
        joined.insert(joined.end(), packets[k].begin() + 1, packets[k].end());
    }
    EXPECT_EQ(joined, frame);
}

// Worked sizes: 21 = 20 + 1 gives a 2-byte last packet (sequence byte plus one frame byte). 45 =
// 20 + 19 + 6 gives 3 packets, the last of 7 bytes. 400 = 20 + 20×19 gives 21 packets. 20 + 19×257
// gives 258 packets, enough for the sequence to pass 255.
INSTANTIATE_TEST_SUITE_P(Sizes, PacketSplit,
                         ::testing::Values(SplitCase{0, 0, 0}, SplitCase{1, 1, 1}, SplitCase{20, 1, 20},
                                           SplitCase{21, 2, 2}, SplitCase{39, 2, 20}, SplitCase{45, 3, 7},
                                           SplitCase{400, 21, 1 + 19}, SplitCase{20 + 19 * 257, 258, 20}));

TEST(PacketSplit, FortyFiveByteExample) {
    const auto frame = counting(45);
    const auto packets = kPacketizer.packetize(frame);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0], Buffer(frame.begin(), frame.begin() + 20));
    Buffer second{0x00};
    second.insert(second.end(), frame.begin() + 20, frame.begin() + 39);
    Buffer third{0x01};
    third.insert(third.end(), frame.begin() + 39, frame.end());
    EXPECT_EQ(packets[1], second);
    EXPECT_EQ(packets[2], third);
}

TEST(PacketSplit, FourHundredBytesRunSequenceZeroToNineteenAndWrapAfter256) {
    auto packets = kPacketizer.packetize(counting(400));
    ASSERT_EQ(packets.size(), 21u);
    // The 20 continuations are numbered 0 to 19, so the last one starts with 0x13.
    EXPECT_EQ(packets.back()[0], 0x13);
    packets = kPacketizer.packetize(counting(20 + 19 * 257));
    // Packet 256 is continuation 255; packet 257 is continuation 256, which wraps to 0x00.
    EXPECT_EQ(packets[256][0], 0xFF);
    EXPECT_EQ(packets[257][0], 0x00);  // continuation number 256
}

TEST(PacketSplit, OtherLengthsAreHonoured) {
    // The first packet holds 3 bytes and each continuation holds one frame byte, so 5 bytes become
    // AB 00 02, then 00 FF, then 01 21.
    const BLEPacketizer small(3, 1);
    const auto packets = small.packetize(hex("AB 00 02 FF 21"));
    EXPECT_EQ(packets, (std::vector<Buffer>{hex("AB 00 02"), hex("00 FF"), hex("01 21")}));
}

// packet(frame, i, scratch) must build packet i of the same split packetize gives, leaving it in
// scratch and returning a range with the same bytes.
TEST(PacketSplit, OnePacketAtATimeMatchesTheListAndReusesOneBuffer) {
    for (const BLEPacketizer& packetizer : {kPacketizer, BLEPacketizer(3, 1)}) {
        for (const std::size_t size : {0u, 1u, 19u, 20u, 21u, 39u, 40u, 400u, 20u + 19u * 257u}) {
            SCOPED_TRACE(size);
            const auto frame = counting(size);
            const auto packets = packetizer.packetize(frame);
            ASSERT_EQ(packetizer.packetCount(size), packets.size());
            Buffer scratch;
            // Reserving more than the largest packet means a change of scratch.data() can only
            // come from packet replacing the buffer instead of refilling it.
            scratch.reserve(64);
            const auto* storage = scratch.data();
            for (std::size_t i = 0; i < packets.size(); ++i) {
                const auto piece = packetizer.packet(frame, i, scratch);
                EXPECT_EQ(Buffer(piece.begin(), piece.end()), packets[i]) << "packet " << i;
                EXPECT_EQ(scratch, packets[i]);
            }
            EXPECT_EQ(scratch.data(), storage) << "no new storage per packet";
        }
    }
}

TEST(PacketizerDeath, RejectsLengthsBelowOne) {
    // The threadsafe style runs each death test in a freshly started copy of the test binary
    // instead of a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A zero for either length aborts construction with a message containing "at least 1".
    EXPECT_DEATH(BLEPacketizer(0, 19), "at least 1");
    EXPECT_DEATH(BLEPacketizer(20, 0), "at least 1");
}

// Feeds notifications the way the inbound pump does; collects what it delivers.
std::vector<Buffer> feed(const std::vector<Buffer>& notifications, FrameReassemblyState& state) {
    std::vector<Buffer> delivered;
    for (const auto& n : notifications) {
        // Empty notifications are skipped before either reassembly call sees them.
        if (n.empty()) continue;
        // While a frame is pending the packet goes to reassembleNext; otherwise it is read as the
        // start of something new.
        auto out = state.pending ? BLEPacketizer::reassembleNext(n, state)
                                 : BLEPacketizer::reassembleFirst(n, state);
        if (out) delivered.push_back(std::move(*out));
    }
    return delivered;
}

struct ReassemblyCase {
    const char* name;
    std::vector<const char*> notifications;
    std::vector<const char*> delivered;
    bool pendingAfter;
};

inline std::ostream& operator<<(std::ostream& os, const ReassemblyCase& c) {
    return os << c.name;
}

class Reassembly : public ::testing::TestWithParam<ReassemblyCase> {};

TEST_P(Reassembly, DeliversWholeFramesAndDropsMalformedInput) {
    const auto& c = GetParam();
    std::vector<Buffer> in;
    for (auto* n : c.notifications) in.push_back(hex(n));
    std::vector<Buffer> expected;
    for (auto* d : c.delivered) expected.push_back(hex(d));
    FrameReassemblyState state;
    EXPECT_EQ(feed(in, state), expected);
    EXPECT_EQ(state.pending.has_value(), c.pendingAfter);
    // Whenever nothing is pending, the received count must also be back at 0.
    if (!c.pendingAfter) {
        EXPECT_EQ(state.received, 0);
    }
}

// Frames open with 0xAB, 0xEA or 0xFF, and bytes 1 and 2 give, big-endian, the number of bytes
// after the 3-byte header. AB 00 04 therefore needs 7 bytes in all, so a trailing 0x99 is cut.
// Packets with any other first byte pass through unchanged. While a frame is pending, a packet
// continues it only if its first byte is the next sequence number and its payload fits. A
// mismatched number abandons the frame and the packet is read afresh. A bare sequence byte or an
// overflowing payload drops both the frame and the packet.
INSTANTIATE_TEST_SUITE_P(
    Notifications, Reassembly,
    ::testing::Values(
        ReassemblyCase{"wholeFrame", {"AB 00 04 FF 21 80 00"}, {"AB 00 04 FF 21 80 00"}, false},
        ReassemblyCase{"trailingBytesDropped", {"AB 00 04 FF 21 80 00 99"}, {"AB 00 04 FF 21 80 00"}, false},
        ReassemblyCase{"notAFramePassesThrough", {"12 34 56"}, {"12 34 56"}, false},
        ReassemblyCase{"tooShortOpenerDropped", {"AB 00"}, {}, false},
        ReassemblyCase{"ffOpensAFrame", {"FF 00 02 01 02"}, {"FF 00 02 01 02"}, false},
        ReassemblyCase{"emptySkipped", {""}, {}, false},
        ReassemblyCase{"twoPackets", {"EA 00 05 00 14", "00 01 02 03"}, {"EA 00 05 00 14 01 02 03"}, false},
        ReassemblyCase{"stillPending", {"EA 00 06 00 14", "00 01 02"}, {}, true},
        ReassemblyCase{"oneByteAbandons", {"EA 00 06 00 14", "00", "12 34"}, {"12 34"}, false},
        ReassemblyCase{"overflowDropsBoth",
                       {"EA 00 05 00 14", "00 01 02 03 04", "AB 00 02 FF 21"},
                       {"AB 00 02 FF 21"},
                       false},
        ReassemblyCase{
            "sequenceCounted", {"EA 00 05 00 14", "00 01", "01 02 03"}, {"EA 00 05 00 14 01 02 03"}, false},
        // A packet that cannot continue the pending frame abandons it and is read afresh.
        ReassemblyCase{
            "frameHeaderStartsOver", {"EA 00 09 00 14", "AB 00 02 FF 21"}, {"AB 00 02 FF 21"}, false},
        ReassemblyCase{"openerStartsOver",
                       {"EA 00 09 00 14", "EA 00 05 00 14", "00 01 02 03"},
                       {"EA 00 05 00 14 01 02 03"},
                       false},
        ReassemblyCase{"skippedSequenceStartsOver",
                       {"EA 00 06 00 14", "01 01", "02 02 03"},
                       {"01 01", "02 02 03"},
                       false},
        ReassemblyCase{"repeatedSequenceStartsOver",
                       {"EA 00 07 00 14", "00 01", "00 01", "AB 00 02 FF 21"},
                       {"00 01", "AB 00 02 FF 21"},
                       false},
        ReassemblyCase{"largestLengthThenAnswers",
                       {"AB FF FF FF 91 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                        "AB 00 05 FF 91 00 00 49", "EA 00 03 00 14 01"},
                       {"AB 00 05 FF 91 00 00 49", "EA 00 03 00 14 01"},
                       false},
        ReassemblyCase{
            "corruptedLengthThenAnswer",
            {"AB 00 FF FF 91 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "AB 00 05 FF 91 00 00 49"},
            {"AB 00 05 FF 91 00 00 49"},
            false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reassembly, FortyFiveByteFrameFromItsPackets) {
    auto frame = counting(45);
    // Turns the head into a real frame header: a length of 42 plus the 3 header bytes covers all
    // 45 bytes.
    frame[0] = 0xAB;
    frame[1] = 0x00;
    frame[2] = 42;
    FrameReassemblyState state;
    const auto delivered = feed(kPacketizer.packetize(frame), state);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], frame);
    // Delivery returns the state to its default, so the next notification starts clean.
    EXPECT_EQ(state, FrameReassemblyState{});
}

TEST(Reassembly, LongFramesWhoseSequencePassesFrameHeadersAndWrapsArriveWhole) {
    // Continuations 0xAB, 0xEA and 0xFF look like frame openers, and the count wraps after 256.
    auto frame = counting(20 + 19 * 300);
    frame[0] = 0xEA;
    frame[1] = static_cast<std::uint8_t>((frame.size() - 3) >> 8);
    frame[2] = static_cast<std::uint8_t>((frame.size() - 3) & 0xFF);
    const auto packets = kPacketizer.packetize(frame);
    // Confirms the premise that this continuation really starts with 0xAB.
    ASSERT_EQ(packets[1 + 0xAB][0], 0xAB);
    FrameReassemblyState state;
    const auto delivered = feed(packets, state);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], frame);
    EXPECT_EQ(state, FrameReassemblyState{});
}

TEST(Reassembly, PendingBufferHasFullSizeFromTheStart) {
    FrameReassemblyState state;
    // A length of 7 means 10 bytes in all; only five have arrived, so nothing is delivered yet.
    EXPECT_FALSE(BLEPacketizer::reassembleFirst(hex("AB 00 07 FF 21"), state));
    ASSERT_TRUE(state.pending);
    // The buffer is sized and zero-filled to the full frame at once, and received counts the bytes
    // already filled.
    EXPECT_EQ(*state.pending, hex("AB 00 07 FF 21 00 00 00 00 00"));
    EXPECT_EQ(state.received, 5);
}

TEST(Reassembly, CorruptedStateIsResetInsteadOfWrittenOutOfBounds) {
    // A received count of 100 lies beyond the 8-byte buffer; the call must reset the state rather
    // than write there.
    FrameReassemblyState state{Buffer(8), 100, 0};
    EXPECT_FALSE(BLEPacketizer::reassembleNext(hex("00 01 02"), state));
    EXPECT_EQ(state, FrameReassemblyState{});
    // A negative count is treated the same way.
    state = FrameReassemblyState{Buffer(8), -3, 0};
    EXPECT_FALSE(BLEPacketizer::reassembleNext(hex("00 01 02"), state));
    EXPECT_EQ(state, FrameReassemblyState{});
}

}  // namespace
}  // namespace qzble
