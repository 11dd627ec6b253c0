/*
 * Checks the hex helpers. Formatting gives two uppercase digits per byte, with or without spaces.
 * Parsing takes either case, allows whitespace only between byte pairs and rejects everything
 * else, so both formats round-trip every byte value.
 */
#include <gtest/gtest.h>

#include "qzble/support/Hex.hpp"

namespace qzble {
namespace {

TEST(Hex, FormatsBytes) {
    struct Case {
        Bytes bytes;
        const char* spaced;
        const char* compact;
    };
    const Case cases[] = {
        {{}, "", ""},
        {{0x00}, "00", "00"},
        {{0xAB, 0x00, 0x04}, "AB 00 04", "AB0004"},
        {{0x0F, 0xF0, 0x9A, 0xFF}, "0F F0 9A FF", "0FF09AFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spaced);
        EXPECT_EQ(hexString(c.bytes), c.spaced);
        EXPECT_EQ(hexCompact(c.bytes), c.compact);
    }
    EXPECT_EQ(hexByte(0x0A), "0A");
}

TEST(Hex, Parses) {
    struct Case {
        const char* text;
        std::optional<Bytes> bytes;
    };
    // A run between blanks may hold several whole bytes, as ABCD does. An odd-length run, a 0x
    // prefix, a comma or a non-hex digit fails the whole parse. Blank input gives an empty result,
    // not nothing.
    const Case cases[] = {
        {"", Bytes{}},
        {"   ", Bytes{}},
        {"AB 00 04", Bytes{0xAB, 0x00, 0x04}},
        {"ab0004", Bytes{0xAB, 0x00, 0x04}},
        {" aB\t0c\n", Bytes{0xAB, 0x0C}},
        {"ABCD 01", Bytes{0xAB, 0xCD, 0x01}},
        {"A", std::nullopt},
        {"A B", std::nullopt},
        {"ABC", std::nullopt},
        {"AB 0", std::nullopt},
        {"0x12", std::nullopt},
        {"GG", std::nullopt},
        {"AB,00", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bytesFromHex(c.text), c.bytes);
    }
}

TEST(Hex, EveryByteRoundTrips) {
    Bytes all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(bytesFromHex(hexString(all)), all);
    EXPECT_EQ(bytesFromHex(hexCompact(all)), all);
}

}  // namespace
}  // namespace qzble
