/*
 * Checks ExtrasCommandBuilder byte for byte: every method's frame with the response expectations
 * carried on its BLECommand, the selector pair of each storage area, the length counting of legacy
 * AB frames, and the refusal with std::invalid_argument of values that do not fit. Frames come in
 * three forms: bare frames led by a command byte (B0, AF, AD, AE, E5, E6), legacy AB frames with
 * an FF marker, and extended EA frames. Where a response is matched, bare frames name their own
 * first byte as the response command, legacy frames their command byte, and EA frames set only
 * header EA.
 */
#include "qzble/features/extras/ExtrasCommandBuilder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/HexFrames.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using R = QZAvailableMemoryResource;

// Named once so the two optional columns of each row stay short.
constexpr std::optional<std::uint8_t> kNone = std::nullopt;

// One expected command: bytes is hex text for hexFrame, and header and responseCommand are
// compared with the command's expectedResponseHeader and expectedResponseCommand.
struct CommandRow {
    std::string name;
    BLECommand command;
    std::string bytes;
    bool expectsResponse;
    std::optional<std::uint8_t> header;
    std::optional<std::uint8_t> responseCommand;
};

// Bytes 01, 02, ... up to n, wrapping after FF. A truncated payload then shows which bytes were
// kept: counting(100) cut to 23 - 8 = 15 bytes leaves 01 to 0F.
Bytes counting(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
    return bytes;
}

TEST(ExtrasCommandBuilder, BuildsEveryFrameToTheByte) {
    const ExtrasCommandBuilder b;
    // Dial data's length field is mtu - 3 whatever the payload: 00 14 for mtu 23, even with four
    // bytes. Code data is cut to 8 - 5 = 3 bytes, and a segment's length byte is payload plus 2,
    // so an empty one reads 02. The dial serial keeps only the low 32 bits of 0x100000010. The
    // custom-dial start clamps instead: -1 to 00 00, 300 to FF, -5 to zero and 2^32 to FF FF FF
    // FF. Screensaver style puts the colour bytes 0A 14 1E before its other two values.
    const std::vector<CommandRow> rows = {
        {"dial serial without answer", b.sendDialSerial(1, 0, 0x40BF, 1, true, false),
         "B0 00 01 00 00 40 BF 01 00 00 00 01", false, kNone, kNone},
        {"dial serial with answer keeps the low 32 bits of the size",
         b.sendDialSerial(1024, 2, 0xFFFF, 0x1'0000'0010, false, true), "B0 04 00 00 02 FF FF 00 00 00 00 10",
         true, kNone, 0xB0},
        {"dial data cut to mtu - 8", b.sendDialData(counting(100), 7, 23),
         "AF 00 14 00 07 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", true, kNone, 0xAF},
        {"short dial data keeps the full length field", b.sendDialData(counting(4), 7, 23),
         "AF 00 14 00 07 01 02 03 04", true, kNone, 0xAF},
        {"screensaver start", b.startScreensaver(0x64, 1, 0x1234, 100, true),
         "AD 00 64 00 01 12 34 01 00 00 00 64", true, kNone, 0xAD},
        {"custom-dial start saturates", b.startSicheCustomDialTransfer(70000, -1, 0x1234, 300, -5),
         "AD FF 70 00 00 12 34 FF 00 00 00 00", true, kNone, 0xAD},
        {"custom-dial start with plain values", b.startSicheCustomDialTransfer(0, 0, 0, 1, 0x1'0000'0000),
         "AD 00 00 00 00 00 00 01 FF FF FF FF", true, kNone, 0xAD},
        {"empty segment", b.sendSegmentedData({}, 1), "AE 02 00 01", true, kNone, 0xAE},
        {"segment", b.sendSegmentedData(counting(3), 0x0102), "AE 05 01 02 01 02 03", true, kNone, 0xAE},
        {"code serial", b.sendCodeSerial(2, 3, 4, 5, false), "E5 00 02 00 03 00 04 00 00 00 00 05", true,
         kNone, 0xE5},
        {"code data cut to mtu - 5", b.sendCodeData(counting(10), 1, 8), "E6 00 08 00 01 01 02 03", true,
         kNone, 0xE6},
        {"screensaver style puts the colour first", b.setScreensaverStyle(3, 2, 10, 20, 30),
         "AB 00 07 FF 9C 0A 14 1E 03 02", false, kNone, kNone},
        {"high speed on", b.setHighSpeedMode(true), "AB 00 04 FF 87 80 01", false, kNone, kNone},
        {"high speed off", b.setHighSpeedMode(false), "AB 00 04 FF 87 80 00", false, kNone, kNone},
        {"app market data", b.setAppMarket(counting(2)), "AB 00 05 FF C9 02 01 02", true, kNone, 0xC9},
        {"app market support type", b.setAppMarketSupportType(4), "AB 00 05 FF C9 00 00 04", false, kNone,
         kNone},
        {"market install clamps", b.marketInstall(-3, 300, 1), "AB 00 05 FF C9 00 FF 01", false, kNone,
         kNone},
        {"app market type", b.getAppMarketType(), "AB 00 04 FF C9 03 00", true, kNone, 0xC9},
        {"phone MTU", b.getPhoneMTU(true), "AB 00 04 FF A7 80 01", true, kNone, 0xA7},
        {"custom dial style", b.setCustomDialStyle(10, 20, 30, 1, 2, 3),
         "EA 00 09 00 0D 01 0A 14 1E 01 02 03", false, 0xEA, kNone},
        {"app list", b.getAppList(), "EA 00 03 00 13 01", false, 0xEA, kNone},
        {"uninstall without a name", b.uninstallApp(""), "EA 00 03 00 13 02", true, 0xEA, kNone},
        {"uninstall", b.uninstallApp("ab"), "EA 00 05 00 13 02 61 62", true, 0xEA, kNone},
        {"uninstall of a name that is not UTF-8", b.uninstallApp("\xFF\xFE"), "EA 00 03 00 13 02", true, 0xEA,
         kNone},
        {"NFC status, success", b.nfcTransferStatus(3, true), "EA 00 06 00 0F 01 00 03 00", false, 0xEA,
         kNone},
        {"wallpaper dial, failed", b.setWallpaperDial(3, true), "EA 00 06 00 0F 01 00 03 01", false, 0xEA,
         kNone},
        {"device size", b.getDeviceSize(), "EA 00 03 00 14 01", true, 0xEA, kNone},
        {"screensaver extension", b.setScreensaverExtensionType(2), "EA 00 04 00 08 00 02", false, 0xEA,
         kNone},
        {"screensaver modules", b.setScreensaverModuleStyles(1, 2, 3, 4), "EA 00 07 00 0A 01 01 02 03 04",
         false, 0xEA, kNone},
    };
    // Whatever its form, each command must be unpacketized and carry a 5-second timeout.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.command.data, hexFrame(row.bytes));
        EXPECT_FALSE(row.command.requiresPacketizing);
        EXPECT_EQ(row.command.expectsResponse, row.expectsResponse);
        EXPECT_EQ(row.command.expectedResponseHeader, row.header);
        EXPECT_EQ(row.command.expectedResponseCommand, row.responseCommand);
        EXPECT_EQ(row.command.timeout, 5.0);
    }
}

// Every area shares the head EA 00 05 00 02 03. App, gallery, ring and aiAlbum share first byte
// 01, so only the pair tells them apart. The query sets header EA yet expects no response.
TEST(ExtrasCommandBuilder, StorageQueryNamesEachAreaWithItsTwoBytes) {
    const std::vector<std::pair<R, std::string>> rows = {
        {R::dial, "00 0A"},    {R::app, "01 0B"},     {R::music, "02 0C"}, {R::ebook, "03 0D"},
        {R::barrage, "04 0E"}, {R::gallery, "01 0F"}, {R::ring, "01 10"},  {R::aiAlbum, "01 12"},
    };
    for (const auto& [resource, selector] : rows) {
        SCOPED_TRACE(selector);
        const auto command = ExtrasCommandBuilder{}.queryWatchMemory(resource);
        EXPECT_EQ(command.data, hexFrame("EA 00 05 00 02 03 " + selector));
        EXPECT_FALSE(command.expectsResponse);
        EXPECT_EQ(command.expectedResponseHeader, std::optional<std::uint8_t>(0xEA));
    }
}

TEST(ExtrasCommandBuilder, LegacyFramingCountsTheCommandAndMarker) {
    // The length counts the FF marker and command byte with the payload. It is 2 for an empty
    // payload and 256 (01 00) for 254 bytes in a 259-byte frame. For 65534 bytes it would be
    // 65536, which overflows the field and throws.
    EXPECT_EQ(ExtrasCommandBuilder::makeLegacyCommand(0xC9, {}), hexFrame("AB 00 02 FF C9"));
    const auto long254 = ExtrasCommandBuilder::makeLegacyCommand(0xC9, Bytes(254, 0x55));
    ASSERT_EQ(long254.size(), 259u);
    EXPECT_EQ(Bytes(long254.begin(), long254.begin() + 5), hexFrame("AB 01 00 FF C9"));
    EXPECT_THROW((void)ExtrasCommandBuilder::makeLegacyCommand(0xC9, Bytes(65534, 0)), std::invalid_argument);
}

TEST(ExtrasCommandBuilder, RefusesValuesThatDoNotFitTheirField) {
    const ExtrasCommandBuilder b;
    // These fields throw rather than clamp. 65536 and 70000 overflow two-byte length and crc
    // fields, and -1 a non-negative index. mtu 7 and 4 fall below the 8 and 5 that the payload cut
    // subtracts, and mtu 65539 makes the length field 65536. 254 bytes would make a segment's
    // length byte 256.
    const std::vector<std::pair<std::string, std::function<void()>>> rows = {
        {"dial serial length", [&] { (void)b.sendDialSerial(65536, 0, 0, 1, false, false); }},
        {"dial serial index", [&] { (void)b.sendDialSerial(1, -1, 0, 1, false, false); }},
        {"dial serial crc", [&] { (void)b.sendDialSerial(1, 0, 70000, 1, false, false); }},
        {"dial data mtu below 8", [&] { (void)b.sendDialData(counting(1), 0, 7); }},
        {"dial data length over 16 bits", [&] { (void)b.sendDialData(counting(1), 0, 65539); }},
        {"dial data index", [&] { (void)b.sendDialData(counting(1), 65536, 185); }},
        {"segment over 253 bytes", [&] { (void)b.sendSegmentedData(counting(254), 0); }},
        {"code data mtu below 5", [&] { (void)b.sendCodeData(counting(1), 0, 4); }},
        {"style colour", [&] { (void)b.setCustomDialStyle(256, 0, 0, 0, 0, 0); }},
        {"style function", [&] { (void)b.setCustomDialStyle(0, 0, 0, 0, 0, -1); }},
        {"screensaver font", [&] { (void)b.setScreensaverStyle(300, 0, 0, 0, 0); }},
        {"NFC status", [&] { (void)b.nfcTransferStatus(-1, true); }},
    };
    for (const auto& [name, build] : rows) {
        SCOPED_TRACE(name);
        EXPECT_THROW(build(), std::invalid_argument);
    }
}

}  // namespace
}  // namespace qzble
