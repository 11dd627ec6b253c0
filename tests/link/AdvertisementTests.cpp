/*
 * Table-driven checks of BLEAdvertisementParser: each ManufacturerCase feeds hex manufacturer
 * bytes to parseManufacturerData and isQZManufacturerData and compares every decoded field, then
 * fixture tests call parse with peripheral name, local name, manufacturer data and RSSI to see
 * which name wins and which decoded fields reach QZBLEDevice. The rows show the decoding: the
 * first two bytes, reversed and printed as hex, give the idf; a marker byte (FF or C0) among them
 * picks the vendor and the other byte the kind; bytes 2 to 7 give the MAC, and bytes from index 9
 * give the code name.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "LinkTestHelpers.hpp"
#include "qzble/link/BLEAdvertisementParser.hpp"

namespace qzble {
namespace {

using linktest::hex;
using Kind = QZAdvertisementDeviceKind;
using Vendor = QZAdvertisementVendor;

// One row of expectations; a nullopt field means that output must stay absent, and isQZ is the
// expected isQZManufacturerData answer for the same bytes.
struct ManufacturerCase {
    const char* name;
    const char* data;
    std::optional<std::string> idf;
    std::optional<Vendor> vendor;
    std::optional<Kind> kind;
    std::optional<std::string> mac;
    std::optional<std::string> reversedMac;
    std::optional<std::string> codeName;
    bool isQZ;
};

// Lets gtest print a failing parameter by its case name instead of its raw bytes.
inline std::ostream& operator<<(std::ostream& os, const ManufacturerCase& c) {
    return os << c.name;
}

class ManufacturerData : public ::testing::TestWithParam<ManufacturerCase> {};

TEST_P(ManufacturerData, DecodesWhatIsThere) {
    const auto& c = GetParam();
    const auto data = hex(c.data);
    const BLEAdvertisementParser parser{};
    const auto parsed = parser.parseManufacturerData(data);
    // The expected advertisement is built from the row plus the input bytes, so the parser must
    // hand back the raw manufacturer data unchanged in its result.
    const QZAdvertisementInfo expected{c.idf, c.vendor, c.kind, c.mac, c.reversedMac, c.codeName, data};
    EXPECT_EQ(parsed.advertisement, expected);
    EXPECT_EQ(parsed.mac, c.mac);
    EXPECT_EQ(parsed.codeName, c.codeName);
    EXPECT_EQ(parser.isQZManufacturerData(data), c.isQZ);
}

// Shorthand for std::nullopt that converts to whichever optional type each row field has.
const std::nullopt_t none = std::nullopt;

// With FF first the vendor is micro and F0 is the watch kind; with C0 first, F0 is the TWS kind;
// with the marker second (markerSecond, F0 FF) the two bytes swap roles; with two markers the
// first wins and the second becomes an unknown kind. Fewer than two bytes give a vendor but no idf
// or kind, eight or more bytes give the MAC, and a byte of 0x80 in the code name drops it while a
// zero byte is kept. The last lambda names each instance after its case, so names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Advertisements, ManufacturerData,
    ::testing::Values(
        ManufacturerCase{"fullWatch", "FF F0 11 22 33 44 55 66 00 41 42 43", "F0FF", Vendor::micro(),
                         Kind::watch(), "11:22:33:44:55:66", "66:55:44:33:22:11", "ABC", true},
        ManufacturerCase{"markerSecond", "F0 FF", "FFF0", Vendor::micro(), Kind::watch(), none, none, none,
                         true},
        ManufacturerCase{"jieLiTws", "C0 F0", "F0C0", Vendor::jieLi(), Kind::tws(), none, none, none, true},
        ManufacturerCase{"jieLiUnknown", "C0 F1", "F1C0", Vendor::jieLi(), Kind::unknown(0xF1), none, none,
                         none, true},
        ManufacturerCase{"jieLiMarkerSecond", "F0 C0", "C0F0", Vendor::jieLi(), Kind::tws(), none, none, none,
                         true},
        ManufacturerCase{"microUnknownCode", "FF FC", "FCFF", Vendor::micro(), Kind::unknown(0xFC), none,
                         none, none, true},
        ManufacturerCase{"microMarkerTwice", "FF FF", "FFFF", Vendor::micro(), Kind::unknown(0xFF), none,
                         none, none, true},
        ManufacturerCase{"microHeadphones", "FF FB", "FBFF", Vendor::micro(), Kind::headphones(), none, none,
                         none, true},
        ManufacturerCase{"microThenJieLi", "FF C0", "C0FF", Vendor::micro(), Kind::unknown(0xC0), none, none,
                         none, true},
        ManufacturerCase{"jieLiThenMicro", "C0 FF", "FFC0", Vendor::jieLi(), Kind::unknown(0xFF), none, none,
                         none, true},
        ManufacturerCase{"noMarker", "12 34", "3412", Vendor::unknown(0x12), Kind::unknown(0x34), none, none,
                         none, false},
        ManufacturerCase{"singleMarker", "FF", none, Vendor::micro(), none, none, none, none, false},
        ManufacturerCase{"singleJieLi", "C0", none, Vendor::jieLi(), none, none, none, none, false},
        ManufacturerCase{"singleOther", "12", none, Vendor::unknown(0x12), none, none, none, none, false},
        ManufacturerCase{"empty", "", none, none, none, none, none, none, false},
        ManufacturerCase{"sevenBytesNoMac", "FF F3 01 02 03 04 05", "F3FF", Vendor::micro(), Kind::ring(),
                         none, none, none, true},
        ManufacturerCase{"eightBytesMacOnly", "FF F3 0A 0B 0C 0D 0E 0F", "F3FF", Vendor::micro(),
                         Kind::ring(), "0A:0B:0C:0D:0E:0F", "0F:0E:0D:0C:0B:0A", none, true},
        ManufacturerCase{"nineBytesMacOnly", "FF F3 0A 0B 0C 0D 0E 0F 99", "F3FF", Vendor::micro(),
                         Kind::ring(), "0A:0B:0C:0D:0E:0F", "0F:0E:0D:0C:0B:0A", none, true},
        ManufacturerCase{"tenBytesOneCharacter", "FF F3 0A 0B 0C 0D 0E 0F 99 5A", "F3FF", Vendor::micro(),
                         Kind::ring(), "0A:0B:0C:0D:0E:0F", "0F:0E:0D:0C:0B:0A", "Z", true},
        ManufacturerCase{"nulKeptInCodeName", "FF F3 0A 0B 0C 0D 0E 0F 99 41 00 42", "F3FF", Vendor::micro(),
                         Kind::ring(), "0A:0B:0C:0D:0E:0F", "0F:0E:0D:0C:0B:0A", std::string("A\0B", 3),
                         true},
        ManufacturerCase{"nonAsciiCodeName", "FF F3 0A 0B 0C 0D 0E 0F 99 41 80", "F3FF", Vendor::micro(),
                         Kind::ring(), "0A:0B:0C:0D:0E:0F", "0F:0E:0D:0C:0B:0A", none, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Absent manufacturer data is not QZ data, separately from the empty-bytes row above.
TEST(ManufacturerData, AbsentDataIsNotOurs) {
    EXPECT_FALSE(BLEAdvertisementParser{}.isQZManufacturerData(std::nullopt));
}

// One parser and one random peripheral ID shared by the parse tests.
class AdvertisementParse : public ::testing::Test {
  protected:
    const BLEAdvertisementParser parser{};
    const UUID id = UUID::random();
};

// Each row gives the two names parse receives and the device name it must yield; no expected name
// means parse returns no device at all, as for an empty local name or an empty peripheral name
// with no local name.
TEST_F(AdvertisementParse, NameRules) {
    struct Case {
        std::optional<std::string> peripheralName;
        std::optional<std::string> localName;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Peripheral", "Local", "Local"},
        {"Peripheral", std::nullopt, "Peripheral"},
        {"Peripheral", "", std::nullopt},  // an empty local name does not fall back
        {std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {std::nullopt, " ", " "},  // not trimmed
        // Ill-formed UTF-8 is repaired, one U+FFFD per bad sequence, as the platform decodes names.
        {std::nullopt,
         std::string("W\xFF"
                     "atch"),
         "W\xEF\xBF\xBD"
         "atch"},
        {std::string("Caf\xC3"), std::nullopt, "Caf\xEF\xBF\xBD"},
        {std::nullopt, std::string("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::nullopt, "caf\xC3\xA9 \xE2\x8C\x9A", "caf\xC3\xA9 \xE2\x8C\x9A"},  // well-formed stays
    };
    // RSSI -60 and no manufacturer data, so only the names decide whether a device comes back; the
    // last repaired row shows three bad bytes becoming three replacement characters.
    for (const auto& c : cases) {
        const auto device = parser.parse(id, c.peripheralName, c.localName, std::nullopt, -60);
        ASSERT_EQ(device.has_value(), c.expected.has_value()) << c.expected.value_or("<none>");
        if (device) {
            EXPECT_EQ(device->name, *c.expected);
        }
    }
}

// The MAC and code name decoded from the manufacturer data are copied onto the device, next to the
// local name, the RSSI of -42, the raw bytes and the whole decoded advertisement.
TEST_F(AdvertisementParse, WithManufacturerDataCarriesDecodedFields) {
    const auto data = hex("FF F0 11 22 33 44 55 66 00 41 42 43");
    const auto device = parser.parse(id, std::nullopt, "Watch", data, -42);
    ASSERT_TRUE(device);
    const auto parsed = parser.parseManufacturerData(data);
    const QZBLEDevice expected{id, "Watch", "11:22:33:44:55:66", -42, "ABC", data, parsed.advertisement};
    EXPECT_EQ(*device, expected);
}

// Without manufacturer data the MAC, code name, raw data and advertisement all stay absent.
TEST_F(AdvertisementParse, WithoutManufacturerDataHasNoDecodedFields) {
    const auto device = parser.parse(id, "Band", std::nullopt, std::nullopt, -70);
    ASSERT_TRUE(device);
    EXPECT_EQ(*device,
              (QZBLEDevice{id, "Band", std::nullopt, -70, std::nullopt, std::nullopt, std::nullopt}));
}

// Empty bytes count as present data: the device keeps them and gets an advertisement, only with no
// vendor, unlike the absent case above.
TEST_F(AdvertisementParse, EmptyManufacturerDataIsStillPresent) {
    const auto device = parser.parse(id, "Band", std::nullopt, Bytes{}, -70);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->manufacturerData, Bytes{});
    ASSERT_TRUE(device->advertisement);
    EXPECT_EQ(device->advertisement->vendor, std::nullopt);
}

}  // namespace
}  // namespace qzble
