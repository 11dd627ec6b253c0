/*
 * Checks the frame encoder's byte layout on fixed cases and the payload size at which encoding
 * throws. The layout is a header byte, a big-endian 16-bit length, a channel byte, a command byte
 * and then the payload.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/FrameCodec.hpp"

namespace qzble {
namespace {

TEST(FrameCodec, EncodesHeaderLengthChannelCommandAndPayload) {
    struct Case {
        const char* name;
        Bytes frame;
        Bytes expected;
    };
    // The length counts the channel and command bytes plus the payload. The first case gives
    // 0x0004 from 2 + 2, and an empty payload still gives 2.
    const Case cases[] = {
        {"standard battery query",
         frame::standardFrame(0x91, Bytes{0x80, 0x01}),
         {0xAB, 0x00, 0x04, 0xFF, 0x91, 0x80, 0x01}},
        {"extended feature frame",
         frame::extendedFrame(frame::kFeatureChannel, 0x14, Bytes{0x01}),
         {0xEA, 0x00, 0x03, 0x00, 0x14, 0x01}},
        {"empty payload", frame::encodeFrame(0xEA, 0xFF, 0x0B, {}), {0xEA, 0x00, 0x02, 0xFF, 0x0B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frame, c.expected);
    }
}

// The longest payload makes the length field 0xFFFF, which is kMaxPayload plus the channel and
// command bytes. The frame adds the header and two length bytes on top. One more payload byte must
// throw instead of wrapping the 16-bit field.
TEST(FrameCodec, LengthFieldCountsEverythingAfterItUpToItsLimit) {
    const Bytes longest(frame::kMaxPayload, 0x5A);
    const Bytes encoded = frame::standardFrame(0x01, longest);
    const ByteReader reader(encoded);
    EXPECT_EQ(reader.be16At(frame::kLengthOffset), 0xFFFF);
    EXPECT_EQ(encoded.size(), 0xFFFFu + 3);
    EXPECT_THROW((void)frame::standardFrame(0x01, Bytes(frame::kMaxPayload + 1, 0)), std::length_error);
}

}  // namespace
}  // namespace qzble
