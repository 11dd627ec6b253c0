/*
 * Tests IslamCommandBuilder in three ways: the exact frame each builder method produces, the
 * argument values each method refuses, and which incoming frames parseResponse turns into
 * QZIslamEvent values and which it ignores. Each test builds a table of named rows and passes it
 * to a shared helper from the feature table headers. The helper runs or compares each row and
 * reports a failure under that row's name, so one bad row does not hide the others.
 */
#include "qzble/features/islam/IslamCommandBuilder.hpp"

#include "features/BuilderTable.hpp"
#include "features/DecoderTable.hpp"

namespace qzble {
namespace {

using testing::frameWith;
using testing::hexFrame;
using testing::repeated;
using E = QZIslamEvent;

// The rows pair each builder call with its expected bytes and include edge values. The worship
// times go in with day offsets 1 and 0, and minute 15359 is the largest value any row accepts. The
// 15-letter title row and the Kaaba distance wider than 32 bits show what the builder does past
// the ordinary range.
TEST(IslamCommandBuilder, BuildsEveryReligiousPracticeCommand) {
    const IslamCommandBuilder b;
    const std::vector<testing::FeatureRow> rows = {
        {"worship times with rings on 0, 2 and 4",
         b.syncWorshipTimes({{300, true}, {720, false}, {0, true}, {1439, false}, {90, true}}, 1),
         hexFrame("EA 00 0F 00 06 01 05 00 0C 00 00 00 17 3B 01 1E 15 01")},
        {"latest worship time a byte can hold",
         b.syncWorshipTimes({{15359, false}, {0, false}, {0, false}, {0, false}, {0, false}}, 0),
         hexFrame("EA 00 0F 00 06 01 FF 3B 00 00 00 00 00 00 00 00 00 00")},
        {"Kaaba", b.syncKaaba(292, 5000000), hexFrame("EA 00 09 00 06 03 01 24 00 4C 4B 40")},
        {"Kaaba distance keeps its low 32 bits", b.syncKaaba(0, 0x100000005),
         hexFrame("EA 00 09 00 06 03 00 00 00 00 00 05")},
        {"rosary count", b.getRosaryCount(), hexFrame("EA 00 03 00 06 04")},
        {"Quran title of 3 letters", b.sendQuranTitle("abc"), hexFrame("EA 00 08 00 06 08 00 03 61 62 63")},
        {"Quran title of 10 letters: 18 bytes", b.sendQuranTitle(repeated("a", 10)),
         frameWith("EA 00 0F 00 06 08 00 0A", repeated("a", 10))},
        {"Quran title of 15 letters: 23 bytes", b.sendQuranTitle(repeated("a", 15)),
         frameWith("EA 00 14 00 06 08 00 0F", repeated("a", 15)), true},
        {"Quran content", b.sendQuranContent("x", 2, 0x0102, 3, true, false),
         hexFrame("EA 00 0C 00 06 07 02 01 02 03 01 00 00 01 78")},
        {"no scene titles", b.sendScenesTitles({}, 3, 1), hexFrame("EA 00 05 00 06 0A 03 01")},
        {"scene titles, each counted", b.sendScenesTitles({"a", "bc"}, 3, 1),
         hexFrame("EA 00 0C 00 06 0A 03 01 00 01 61 00 02 62 63")},
        {"prayer content", b.sendPrayContent("x", 9, 2, 0x0102, 3, false, true),
         hexFrame("EA 00 0D 00 06 0C 09 02 01 02 03 00 01 00 01 78")},
        {"prayer title", b.sendPrayTitle("ab"), hexFrame("EA 00 07 00 06 0D 00 02 61 62")},
        {"playback", b.sendQuranPlayback(2), hexFrame("EA 00 04 00 06 0F 02")},
    };
    testing::expectFeatureRows(rows);
}

TEST(IslamCommandBuilder, RefusesValuesItsFieldsCannotHold) {
    const IslamCommandBuilder b;
    // Each refused value is one step past an accepted one. Four worship times are one short of the
    // five required. Minute 15360 is one past the 15359 accepted above, and -1 is one below 0. Day
    // offset 256 is refused where 0 and 1 pass, and direction 65536 where 292 passes.
    const std::vector<IslamWorshipTime> four(4);
    std::vector<IslamWorshipTime> late(5);
    late[3].minutes = 15360;
    std::vector<IslamWorshipTime> negative(5);
    negative[0].minutes = -1;
    // Each row gives a name, a call that must throw, and a word such as "exactly 5" or "day
    // offset" that expectRefused checks against the refusal.
    testing::expectRefused({
        {"four worship times", [&] { (void)b.syncWorshipTimes(four, 0); }, "exactly 5"},
        {"minute 15360", [&] { (void)b.syncWorshipTimes(late, 0); }, "worship time"},
        {"negative minute", [&] { (void)b.syncWorshipTimes(negative, 0); }, "worship time"},
        {"day offset 256", [&] { (void)b.syncWorshipTimes(std::vector<IslamWorshipTime>(5), 256); },
         "day offset"},
        {"direction 65536", [&] { (void)b.syncKaaba(65536, 0); }, "direction"},
        {"aya 65536", [&] { (void)b.sendQuranContent("", 0, 65536, 0, false, false); }, "aya"},
        {"scene 256", [&] { (void)b.sendPrayContent("", 256, 0, 0, 0, false, false); }, "scene"},
        {"playback -1", [&] { (void)b.sendQuranPlayback(-1); }, "playback"},
    });
}

TEST(IslamCommandBuilder, DecodesReligiousPracticeRequests) {
    // Each accepted request has a twin one byte shorter that decodes to nothing, so a request
    // needs its full length. Frames with another leading byte, another command group, too few
    // bytes for a key, or the worship-times key the builder itself sends also yield no event.
    const std::vector<testing::DecoderRow<E>> rows = {
        {"kaaba request", hexFrame("EA 00 03 00 06 02"), {E{E::RequestKaabaInfo{}}}},
        {"rosary data", hexFrame("EA 00 08 00 06 05 18 03 0D 00 21"), {E{E::RosaryData{2024, 3, 13, 33}}}},
        {"rosary data of 10 bytes", hexFrame("EA 00 07 00 06 05 18 03 0D 00"), {}},
        {"quran request", hexFrame("EA 00 08 00 06 06 02 01 2C 03 01"), {E{E::QuranRequest{2, 300, 3, 1}}}},
        {"quran request of 10 bytes", hexFrame("EA 00 07 00 06 06 02 01 2C 03"), {}},
        {"scenes request", hexFrame("EA 00 04 00 06 09 04"), {E{E::ScenesRequest{4}}}},
        {"scenes request without segment", hexFrame("EA 00 03 00 06 09"), {}},
        {"pray request",
         hexFrame("EA 00 09 00 06 0B 01 02 FF FF 03 00"),
         {E{E::PrayRequest{1, 2, 65535, 3, 0}}}},
        {"pray request of 11 bytes", hexFrame("EA 00 08 00 06 0B 01 02 00 07 03"), {}},
        {"audio broadcast", hexFrame("EA 00 05 00 06 0E 01 00"), {E{E::AudioBroadcast{1, 0}}}},
        {"audio broadcast of 7 bytes", hexFrame("EA 00 04 00 06 0E 01"), {}},
        {"worship times key of the phone", hexFrame("EA 00 03 00 06 01"), {}},
        {"other command", hexFrame("EA 00 03 00 07 02"), {}},
        {"standard frame", hexFrame("AB 00 03 00 06 02"), {}},
        {"no key", hexFrame("EA 00 02 00 06"), {}},
    };
    // parseResponse is static and needs no builder instance. Each row's frame is decoded, and the
    // result is compared with the row's event list, where an empty list means the frame is
    // ignored.
    testing::expectDecodes(rows,
                           [](const Bytes& frame) { return IslamCommandBuilder::parseResponse(frame); });
}

}  // namespace
}  // namespace qzble
