/*
 * Checks the music builder's frames under command byte 05, the calls it refuses, and which device
 * requests its decoder turns into events. Category items are a two-byte id, a shown name cut to 15
 * characters, and a "|" separator. Because of that layout, a name holding the separator is refused
 * wherever it sits. The decoder looks only at the header, the command and the key bytes.
 */
#include "qzble/features/aimusic/AIMusicCommandBuilder.hpp"

#include "features/BuilderTable.hpp"
#include "features/DecoderTable.hpp"

namespace qzble {
namespace {

using testing::frameWith;
using testing::hexFrame;
using testing::repeated;
using E = AIMusicEvent;

// A single four-byte UTF-8 character. The cut keeps whole characters, so 16 of them become 15 (60
// bytes) plus "...". With the separator that makes 73 bytes, and the length field is 46 (70).
const std::string kEmoji = "\xF0\x9F\x98\x80";

TEST(AIMusicCommandBuilder, BuildsEveryMusicCommandWithShownNames) {
    const AIMusicCommandBuilder b;
    const auto letters15 = std::string("abcdefghijklmno");
    const auto letters16 = letters15 + "p";
    // Each item is its id in two big-endian bytes (258 gives 01 02), the name and "|", after one
    // item-count byte. For "abc" that is 13 bytes, length 0A. A 16-letter name becomes 15 letters
    // plus "...", three bytes longer than the 15-letter row. Song id 513 is sent as 02 01. Audio
    // info carries the name only when the result argument is 0.
    const std::vector<testing::FeatureRow> rows = {
        {"no items", b.sendClassifyIDsNames({}), hexFrame("EA 00 04 00 05 0F 00")},
        {"one item: two-byte id, name, separator", b.sendClassifyIDsNames({{258, "abc"}}),
         hexFrame("EA 00 0A 00 05 0F 01 01 02 61 62 63 7C")},
        {"15 characters are sent whole", b.sendClassifyIDsNames({{1, letters15}}),
         frameWith("EA 00 16 00 05 0F 01 00 01", letters15 + "|"), true},
        {"16 characters become 15 and ...", b.sendClassifyIDsNames({{1, letters16}}),
         frameWith("EA 00 19 00 05 0F 01 00 01", letters15 + "...|"), true},
        {"16 emoji keep 15 whole ones", b.sendClassifyIDsNames({{1, repeated(kEmoji, 16)}}),
         frameWith("EA 00 46 00 05 0F 01 00 01", repeated(kEmoji, 15) + "...|"), true},
        {"two items, each with its separator", b.sendClassifyIDsNames({{1, "a"}, {2, "b"}}),
         hexFrame("EA 00 0C 00 05 0F 02 00 01 61 7C 00 02 62 7C")},
        {"play audio sends the state first", b.sendPlayAudio(4, 1, 2, 513, "abcd"),
         hexFrame("EA 00 0C 00 05 10 01 04 02 02 01 61 62 63 64")},
        {"audio info without the name unless the result is 0", b.sendAudioInfo(repeated("n", 20), 3, 1),
         hexFrame("EA 00 06 00 05 11 01 03 01")},
        {"audio info with the shown name", b.sendAudioInfo(repeated("n", 20), 0, 1),
         frameWith("EA 00 18 00 05 11 01 00 01", repeated("n", 15) + "..."), true},
        {"assistant result 2: one zero byte for the name", b.sendAudioGPTResult(2, "song"),
         hexFrame("EA 00 06 00 05 12 02 00 00")},
        {"assistant result 0: the name", b.sendAudioGPTResult(0, "song"),
         hexFrame("EA 00 09 00 05 12 00 00 73 6F 6E 67")},
        {"search switch on", b.syncSearchSwitch(true), hexFrame("EA 00 04 00 05 13 01")},
    };
    // None of these commands expects an answer, and every one must keep its length field
    // consistent.
    testing::expectFeatureRows(rows);
}

TEST(AIMusicCommandBuilder, RefusesNamesThatForgeEntriesAndValuesOutOfRange) {
    // A single "|" would let one name end an entry early and the following bytes be read as
    // another category. The check covers the whole name, not just its 15 shown characters. The
    // item count must fit one byte, a category id two bytes, a song id must not be negative, and
    // the audio state must fit one byte.
    const AIMusicCommandBuilder b;
    testing::expectRefused({
        // "rock|" followed by the bytes of an id would reach the device as a second category.
        {"name with the separator",
         [&] {
             (void)b.sendClassifyIDsNames({{1, "rock|pop"}});
         },
         "separator"},
        {"separator beyond the shown characters",
         [&] {
             (void)b.sendClassifyIDsNames({{1, repeated("a", 20) + "|"}});
         },
         "separator"},
        {"256 items", [&] { (void)b.sendClassifyIDsNames(std::vector<AIMusicClassifyItem>(256)); },
         "256 items"},
        {"id 65536",
         [&] {
             (void)b.sendClassifyIDsNames({{65536, "a"}});
         },
         "category id"},
        {"song id -1", [&] { (void)b.sendPlayAudio(0, 0, 0, -1, ""); }, "song id"},
        {"state 256", [&] { (void)b.sendAudioInfo("", 0, 256); }, "audio state"},
    });
}

TEST(AIMusicCommandBuilder, DecodesMusicRequestsOnly) {
    // Only keys 0F, 10, 11 and 13 of command 05 give events. Key 12 belongs to the phone's
    // answers. PlayAudio{3, 258, 5} comes from 03, the two-byte 01 02 and 05. The channel-01 row
    // with its mismatched length 09 still decodes, because the decoder reads neither field.
    const std::vector<testing::DecoderRow<E>> rows = {
        {"sub-category list", hexFrame("EA 00 04 00 05 0F 03"), {E{E::RequestSubCategoryList{3}}}},
        {"sub-category list without id", hexFrame("EA 00 03 00 05 0F"), {}},
        {"play audio", hexFrame("EA 00 07 00 05 10 03 01 02 05"), {E{E::PlayAudio{3, 258, 5}}}},
        {"play audio without operation", hexFrame("EA 00 06 00 05 10 03 01 02"), {}},
        {"play control", hexFrame("EA 00 04 00 05 11 07"), {E{E::PlayControl{7}}}},
        {"key 12 is the phone's", hexFrame("EA 00 04 00 05 12 00"), {}},
        {"search switch request", hexFrame("EA 00 03 00 05 13"), {E{E::SearchSwitchRequest{}}}},
        {"assistant key", hexFrame("EA 00 03 00 05 01"), {}},
        {"channel and length are not checked", hexFrame("EA 00 09 01 05 11 02"), {E{E::PlayControl{2}}}},
        {"other command", hexFrame("EA 00 04 00 06 0F 03"), {}},
        {"standard frame", hexFrame("AB 00 04 00 05 0F 03"), {}},
        {"empty", {}, {}},
    };
    // Every row must produce exactly its listed events, including none for an empty frame.
    testing::expectDecodes(rows,
                           [](const Bytes& frame) { return AIMusicCommandBuilder::parseResponse(frame); });
}

}  // namespace
}  // namespace qzble
