// The ring-tone, barrage and music frames, byte for byte, and the lists and texts they refuse.

#include <gtest/gtest.h>

#include "features/BuilderTable.hpp"
#include "qzble/features/barrage/BarrageCommandBuilder.hpp"
#include "qzble/features/music/MusicCommandBuilder.hpp"
#include "qzble/features/ring/RingCommandBuilder.hpp"
#include "qzble/support/ByteReader.hpp"

namespace qzble {
namespace {

using testing::expectFeatureRows;
using testing::hexFrame;

// One builder of each kind serves every test below.
const RingCommandBuilder ring;
const BarrageCommandBuilder barrage;
const MusicCommandBuilder music;

// Every numeric field is 1 except speed, whose 258 travels as 01 02, so each field's place shows
// in the expected bytes.
BarrageSettings allOnes(std::string content) {
    return BarrageSettings{1, 1, 1, 1, 1, 1, 1, 1, 258, 1, std::move(content), 1};
}

TEST(RingBarrageMusicCommands, FramesMatchTheDeviceLayout) {
    const std::vector<CustomRingListItem> eightCharNames = {{1, "ABCDEFGH"}};  // 8 + 12 = 20 bytes
    auto colours = allOnes("");
    // The three overrides show three treatments: r below zero clamps to 00, fontSize 999 clamps to
    // FF, and speed 65537 keeps its low 16 bits, 00 01.
    colours.r = -4;
    colours.speed = 65537;
    colours.fontSize = 999;
    // A ring list frame has a count byte and a page byte clamped to 0–255, then for each item the
    // low 32 bits of its id, big-endian, followed by its name with no separator. A frame of up to
    // 20 bytes goes whole; at 21 it is packetized. Play status keeps the low 32 bits of its last
    // value, so 2^32 + 5 gives 00 00 00 05. Barrage info repeats the frame length at bytes 17–18,
    // just before the text, so "ab" gives 0x13 twice.
    expectFeatureRows({
        {"ring list, empty page 2", ring.sendRingList(2, {}), hexFrame("EA 00 05 00 18 01 00 02")},
        {"ring list, one item", ring.sendRingList(0, {{1, "A"}}),
         hexFrame("EA 00 0A 00 18 01 01 00 00 00 00 01 41")},
        {"ring list of 20 bytes stays whole", ring.sendRingList(0, eightCharNames),
         hexFrame("EA 00 11 00 18 01 01 00 00 00 00 01", "ABCDEFGH")},
        {"ring list of 21 bytes is packetized", ring.sendRingList(0, {{1, "ABCDEFGHI"}}),
         hexFrame("EA 00 12 00 18 01 01 00 00 00 00 01", "ABCDEFGHI"), true},
        {"two items, no separator, type ID's low 32 bits",
         ring.sendRingList(1, {{(1LL << 32) + 1, "a"}, {-1, "b"}}),
         hexFrame("EA 00 0F 00 18 01 02 01 00 00 00 01 61 FF FF FF FF 62")},
        {"page -1 is 0", ring.sendRingList(-1, {}), hexFrame("EA 00 05 00 18 01 00 00")},
        {"page 300 is 255", ring.sendRingList(300, {}), hexFrame("EA 00 05 00 18 01 00 FF")},
        {"play status", ring.sendPlayStatus(1, 2, 258), hexFrame("EA 00 09 00 18 02 01 02 00 00 01 02")},
        {"play status clamps", ring.sendPlayStatus(-1, 256, (1LL << 32) + 5),
         hexFrame("EA 00 09 00 18 02 00 FF 00 00 00 05")},
        {"ring state", ring.sendRingState(1, 0, 3, 5), hexFrame("EA 00 0A 00 18 04 01 00 03 00 00 00 05")},
        {"query current ring", ring.queryCurrentRing(), hexFrame("EA 00 03 00 18 05")},
        {"barrage transfer state clamps", barrage.sendTransferState(1, 300),
         hexFrame("EA 00 05 00 21 02 01 FF")},
        {"barrage negative state", barrage.sendTransferState(-5, 0), hexFrame("EA 00 05 00 21 02 00 00")},
        {"barrage info", barrage.sendBarrageInfo(allOnes("ab")),
         hexFrame("EA 00 13 00 21 01 01 01 01 01 01 01 01 01 01 02 01 00 13 01 61 62"), true},
        {"barrage info without text: length twice", barrage.sendBarrageInfo(allOnes("")),
         hexFrame("EA 00 11 00 21 01 01 01 01 01 01 01 01 01 01 02 01 00 11 01"), true},
        {"barrage clamps colours and size, keeps speed's low 16 bits", barrage.sendBarrageInfo(colours),
         hexFrame("EA 00 11 00 21 01 01 00 01 01 01 01 01 FF 00 01 01 00 11 01"), true},
        {"music status", music.sendTransportStatus(1, 0), hexFrame("EA 00 05 00 10 02 01 00")},
        {"music list", music.requestMusicList(), hexFrame("EA 00 03 00 10 01")},
    });
}

TEST(RingBarrageMusicCommands, ListsAndTextsTheDeviceCannotReadAreRefused) {
    std::vector<CustomRingListItem> items(255, CustomRingListItem{7, ""});
    // 255 items still fit the count byte, and every one travels.
    const auto full = ring.sendRingList(0, items);
    EXPECT_EQ(full.data[6], 0xFF);
    // Each item with an empty name costs its four id bytes: 8 + 255 × 4 = 1028.
    EXPECT_EQ(full.data.size(), 8u + 255 * 4);
    // A 256th item no longer fits the count byte.
    items.push_back({8, ""});
    testing::expectRefused({
        {"256 ring items", [&] { ring.sendRingList(0, items); }, "more than 255 items: 256"},
        {"300 ring items", [&] { ring.sendRingList(0, std::vector<CustomRingListItem>(300)); }, "300"},
        {"ring frame beyond the length field",
         [&] {
             // A 65,535-byte name plus the 12 bytes before it cannot be counted by the 16-bit
             // length of all but the first three bytes.
             ring.sendRingList(0, {{1, std::string(0xFFFF, 'n')}});
         },
         "too long"},
        {"barrage text of 65,519 bytes", [&] { barrage.sendBarrageInfo(allOnes(std::string(65519, 'x'))); },
         "barrage content"},
        {"music state 256", [&] { music.sendTransportStatus(256, 0); }, "music state"},
        {"music code -1", [&] { music.sendTransportStatus(0, -1); }, "music error code"},
    });
    // The longest text still counts itself in both length fields.
    const auto longest = barrage.sendBarrageInfo(allOnes(std::string(65518, 'x')));
    // Text starts at byte 20, so 65,518 bytes make a 65,538-byte frame whose length is exactly
    // 0xFFFF; one byte more is refused.
    EXPECT_EQ(ByteReader(longest.data).be16At(1), 0xFFFF);
    EXPECT_EQ(ByteReader(longest.data).be16At(17), 0xFFFF);
}

}  // namespace
}  // namespace qzble
