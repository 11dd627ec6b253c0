/*
 * Tests ByteReader and ByteWriter, the big-endian cursor and builder for protocol bytes.
 * Sequential reads return an optional and advance the position only on success. Positional reads
 * such as u8At or be16At leave the cursor where it is. Both kinds must refuse any range that runs
 * past the end, including offsets or lengths near SIZE_MAX that would wrap. The writer's output is
 * read back to show that both sides use the same byte order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/ByteWriter.hpp"

namespace qzble {
namespace {

TEST(ByteReader, ReadsBigEndianFieldsInOrder) {
    const Bytes data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xFF, 'h',  'i',  0xAA, 0xBB};
    ByteReader reader(data);
    EXPECT_EQ(reader.readU8(), 0x01);
    EXPECT_EQ(reader.readU16(), 0x0203);
    EXPECT_EQ(reader.readU32(), 0x04050607u);
    EXPECT_EQ(reader.readU64(), 0x08090A0B0C0D0E0Full);
    // 1 + 2 + 4 + 8 bytes read so far put the cursor at 15, in front of 0xFF.
    EXPECT_EQ(reader.position(), 15u);
    EXPECT_TRUE(reader.skip(1));
    EXPECT_EQ(reader.readUtf8(2), "hi");
    EXPECT_EQ(reader.remaining(), 2u);
    EXPECT_EQ(reader.readBytes(2), (Bytes{0xAA, 0xBB}));
    EXPECT_TRUE(reader.atEnd());
}

TEST(ByteReader, TopBitsSurviveWidening) {
    const Bytes data(8, 0xFF);
    ByteReader reader(data);
    // All-0xFF input must come back as the unsigned maximum for each width, with no sign
    // extension.
    EXPECT_EQ(reader.readU64(), std::numeric_limits<std::uint64_t>::max());
    ByteReader again(data);
    // again reads 4 bytes and then 2 from the same start, stopping at position 6.
    EXPECT_EQ(again.readU32(), 0xFFFFFFFFu);
    EXPECT_EQ(again.readU16(), 0xFFFFu);
}

// Every read that needs more bytes than remain must fail and leave the position unchanged, so
// that the next, shorter read still sees the same bytes.
TEST(ByteReader, ReadsPastTheEndFailWithoutMoving) {
    struct Case {
        const char* name;
        std::size_t left;                       // bytes left in front of the read: one too few
        std::function<bool(ByteReader&)> read;  // true when the read succeeded
    };
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    // The max cases start two bytes in, where position + SIZE_MAX wraps to 1, so a bounds check
    // that adds before comparing would accept the read.
    const Case cases[] = {
        {"u8", 0, [](ByteReader& r) { return r.readU8().has_value(); }},
        {"u16", 1, [](ByteReader& r) { return r.readU16().has_value(); }},
        {"u32", 3, [](ByteReader& r) { return r.readU32().has_value(); }},
        {"u64", 7, [](ByteReader& r) { return r.readU64().has_value(); }},
        {"bytes(3)", 2, [](ByteReader& r) { return r.readBytes(3).has_value(); }},
        {"view(3)", 2, [](ByteReader& r) { return r.readView(3).has_value(); }},
        {"utf8(3)", 2, [](ByteReader& r) { return r.readUtf8(3).has_value(); }},
        {"skip(3)", 2, [](ByteReader& r) { return r.skip(3); }},
        {"bytes(max)", 8, [](ByteReader& r) { return r.readBytes(kMax).has_value(); }},
        {"view(max)", 8, [](ByteReader& r) { return r.readView(kMax).has_value(); }},
        {"skip(max)", 8, [](ByteReader& r) { return r.skip(kMax); }},
    };
    const Bytes data{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteReader reader(data);
        // Moves to exactly c.left bytes before the end, e.g. 10 - 3 = 7 for u32.
        ASSERT_TRUE(reader.skip(data.size() - c.left));
        const std::size_t before = reader.position();
        EXPECT_FALSE(c.read(reader));
        EXPECT_EQ(reader.position(), before);
        EXPECT_EQ(reader.remaining(), c.left);
        // When bytes remain, the first of them must still be readable, showing that the failed
        // read consumed nothing.
        if (c.left > 0) {
            EXPECT_EQ(reader.readU8(), data[before]);
        }
    }
}

TEST(ByteReader, EmptyInputAndZeroLengthReads) {
    // Zero-length reads succeed even on empty input; only a read needing at least one byte fails.
    ByteReader reader(ByteView{});
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.readU8(), std::nullopt);
    EXPECT_EQ(reader.readBytes(0), Bytes{});
    EXPECT_EQ(reader.readUtf8(0), "");
    EXPECT_TRUE(reader.skip(0));
    EXPECT_TRUE(reader.readRest().empty());
}

TEST(ByteReader, ReadRestAndUtf8Repair) {
    const Bytes data{0x01, 'o', 0xC3, 'k'};
    ByteReader reader(data);
    ASSERT_TRUE(reader.skip(1));
    // The lone 0xC3 has no continuation byte after it, so readUtf8 puts U+FFFD (EF BF BD) in its
    // place and keeps the rest.
    EXPECT_EQ(reader.readUtf8(3), "o\xEF\xBF\xBDk");
    ByteReader rest(data);
    ASSERT_TRUE(rest.skip(2));
    // readRest returns everything after the cursor and moves the cursor to the end.
    ByteView tail = rest.readRest();
    EXPECT_EQ(Bytes(tail.begin(), tail.end()), (Bytes{0xC3, 'k'}));
    EXPECT_TRUE(rest.atEnd());
}

TEST(ByteReader, PositionalHelpers) {
    const Bytes data{0x12, 0x34, 0x56, 0x78, 0x9A};
    struct Case {
        std::size_t offset;
        std::optional<std::uint16_t> be16;
        std::optional<std::uint32_t> be32;
    };
    // be16 fits at offset 3 (bytes 3 and 4) while be32 does not; from 4 on neither fits, and the
    // SIZE_MAX offset must not wrap around.
    const Case cases[] = {
        {0, 0x1234, 0x12345678u},
        {1, 0x3456, 0x3456789Au},
        {3, 0x789A, std::nullopt},
        {4, std::nullopt, std::nullopt},
        {5, std::nullopt, std::nullopt},
        {std::numeric_limits<std::size_t>::max(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(be16(data, c.offset), c.be16);
        EXPECT_EQ(be32(data, c.offset), c.be32);
    }
}

// The positional reads are what the frame decoders use; each one must refuse every offset that
// does not leave room for the whole field (also in a release build, where nothing asserts), and
// an offset near SIZE_MAX must not wrap around into the data.
TEST(ByteReader, PositionalReadsRejectEveryOutOfRangeOffset) {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    const Bytes data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    const ByteReader reader(data);
    struct Case {
        const char* name;
        std::size_t width;
        std::function<bool(std::size_t)> read;  // true when the read produced a value
    };
    const Case cases[] = {
        {"u8", 1, [&](std::size_t at) { return reader.u8At(at).has_value(); }},
        {"be16", 2, [&](std::size_t at) { return reader.be16At(at).has_value(); }},
        {"be32", 4, [&](std::size_t at) { return reader.be32At(at).has_value(); }},
        {"be64", 8, [&](std::size_t at) { return reader.be64At(at).has_value(); }},
        {"view(3)", 3, [&](std::size_t at) { return reader.viewAt(at, 3).has_value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tries every offset up to two past the end; a read must succeed exactly when offset plus
        // width stays within the 9 bytes.
        for (std::size_t at = 0; at <= data.size() + 1; ++at) {
            SCOPED_TRACE(at);
            EXPECT_EQ(c.read(at), at + c.width <= data.size());
        }
        // kMax - width + 1 is the smallest offset where adding the width wraps to 0, e.g. kMax - 3
        // for be32.
        for (const std::size_t at : {kMax, kMax - 1, kMax - c.width + 1}) EXPECT_FALSE(c.read(at));
    }
    // A huge length from a valid offset must not wrap either.
    EXPECT_FALSE(reader.viewAt(1, kMax).has_value());
    EXPECT_FALSE(reader.byteIs(data.size(), 0x00));
    EXPECT_FALSE(reader.byteIs(kMax, 0x00));
    // tailFrom gives an empty view at or past the end instead of failing.
    EXPECT_TRUE(reader.tailFrom(data.size()).empty());
    EXPECT_TRUE(reader.tailFrom(kMax).empty());
    EXPECT_EQ(reader.utf8TailOrEmpty(kMax), "");
    // None of the positional calls moved the cursor.
    EXPECT_EQ(reader.position(), 0u);
}

TEST(ByteReader, PositionalReadsAndSeek) {
    const Bytes data{0xEA, 0x00, 0x05, 0x00, 0x17, 0x01, 'o', 'k', 0xFF};
    ByteReader reader(data);
    EXPECT_EQ(reader.u8At(4), 0x17);
    EXPECT_EQ(reader.be16At(1), 0x0005);
    // be32At(3) reads 00 17 01 and the 'o' byte 0x6F.
    EXPECT_EQ(reader.be32At(3), 0x0017016Fu);
    EXPECT_EQ(reader.be64At(1), 0x00050017016F6BFFull);
    EXPECT_TRUE(reader.byteIs(5, 0x01));
    EXPECT_EQ(reader.utf8TailOrEmpty(6), "");  // 0xFF is not UTF-8: no half-decoded text
    const ByteView tail = reader.tailFrom(6);
    EXPECT_EQ(Bytes(tail.begin(), tail.end()), (Bytes{'o', 'k', 0xFF}));
    // Cutting off the 0xFF leaves valid UTF-8, so the same offset now yields the text.
    EXPECT_EQ(ByteReader(ByteView(data).first(8)).utf8TailOrEmpty(6), "ok");

    EXPECT_TRUE(reader.seek(6));
    EXPECT_EQ(reader.readUtf8(2), "ok");
    EXPECT_TRUE(reader.seek(data.size()));
    EXPECT_TRUE(reader.atEnd());
    // Seeking one past the end fails and leaves the cursor where it was, at the end.
    EXPECT_FALSE(reader.seek(data.size() + 1));
    EXPECT_TRUE(reader.atEnd());
}

struct Pair {
    std::int64_t a;
    std::int64_t b;
    friend bool operator==(const Pair&, const Pair&) = default;
};

TEST(ByteReader, MakeIfAllNeedsEveryField) {
    const Bytes data{0x01, 0x02, 0x03};
    const ByteReader reader(data);
    // makeIfAll builds the Pair only when every optional holds a value; be16At(2) needs bytes 2
    // and 3 of a 3-byte input, and u8At(3) is past the end.
    EXPECT_EQ(makeIfAll<Pair>(reader.u8At(0), reader.be16At(1)), (Pair{1, 0x0203}));
    EXPECT_EQ(makeIfAll<Pair>(reader.u8At(0), reader.be16At(2)), std::nullopt);
    EXPECT_EQ(makeIfAll<Pair>(reader.u8At(3), reader.be16At(1)), std::nullopt);
}

TEST(ByteWriter, WritesBigEndianAndRoundTripsThroughTheReader) {
    ByteWriter writer;
    writer.appendU8(0xAB)
        .appendU16(0x0102)
        .appendU32(0x03040506u)
        .appendU64(0x0708090A0B0C0D0Eull)
        .appendBytes(Bytes{0xFE})
        .appendUtf8("é");
    // é is written as its two UTF-8 bytes C3 A9.
    EXPECT_EQ(writer.bytes(), (Bytes{0xAB, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                     0x0C, 0x0D, 0x0E, 0xFE, 0xC3, 0xA9}));

    // take moves the bytes out and leaves the writer empty.
    const Bytes written = writer.take();
    EXPECT_EQ(writer.size(), 0u);
    ByteReader reader(written);
    EXPECT_EQ(reader.readU8(), 0xAB);
    EXPECT_EQ(reader.readU16(), 0x0102);
    EXPECT_EQ(reader.readU32(), 0x03040506u);
    EXPECT_EQ(reader.readU64(), 0x0708090A0B0C0D0Eull);
    EXPECT_EQ(reader.readU8(), 0xFE);
    EXPECT_EQ(reader.readUtf8(2), "é");
    EXPECT_TRUE(reader.atEnd());
}

}  // namespace
}  // namespace qzble
