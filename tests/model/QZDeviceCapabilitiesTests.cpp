/*
 * Checks device capability values: chip type raw codes and their families, family texts, screen
 * shape codes, and the glasses predicates on `QZBoundDeviceInfo`. It also checks that capability
 * equality treats transfer modes as a set and includes the screen. Most tests walk a table of raw
 * inputs against expected enum values in both directions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qzble/model/QZBoundDeviceInfo.hpp"
#include "qzble/model/QZChipType.hpp"
#include "qzble/model/QZDeviceCapabilities.hpp"

namespace qzble {
namespace {

// Raw codes 1 to 12 map to chip types and back, and each type belongs to one family, with 6 in the
// unknown family. Codes 0, 13 and 255 are rejected, and the alternate names ring, zhongKe and
// zhongKe569x equal existing cases.
TEST(QZChipTypeTest, RawValuesAndFamilies) {
    struct Case {
        std::uint8_t raw;
        QZChipType chip;
        QZChipFamily family;
    };
    const std::vector<Case> table{
        {1, QZChipType::angRuiWei, QZChipFamily::angRuiWei},
        {2, QZChipType::siChe551, QZChipFamily::siche},
        {3, QZChipType::zhongkeLegacy, QZChipFamily::zhongke},
        {4, QZChipType::siChe561, QZChipFamily::siche},
        {5, QZChipType::siChe525, QZChipFamily::siche},
        {6, QZChipType::reserved06, QZChipFamily::unknown},
        {7, QZChipType::angRuiWei6681, QZChipFamily::angRuiWei},
        {8, QZChipType::siChe567, QZChipFamily::siche},
        {9, QZChipType::zhongkeV2, QZChipFamily::zhongke},
        {10, QZChipType::zhongke202x, QZChipFamily::zhongke},
        {11, QZChipType::hiSilicon3321, QZChipFamily::hiSilicon},
        {12, QZChipType::zhongke579x, QZChipFamily::zhongke},
    };
    for (const auto& c : table) {
        // The cast makes the trace print the code as a number rather than as a character.
        SCOPED_TRACE(int(c.raw));
        ASSERT_EQ(fromRawQZChipType(c.raw), c.chip);
        EXPECT_EQ(rawValue(c.chip), c.raw);
        EXPECT_EQ(family(c.chip), c.family);
    }
    for (int raw : {0, 13, 255}) EXPECT_EQ(fromRawQZChipType(static_cast<std::uint8_t>(raw)), std::nullopt);
    EXPECT_EQ(QZChipType::ring, QZChipType::reserved06);
    EXPECT_EQ(QZChipType::zhongKe, QZChipType::zhongkeLegacy);
    EXPECT_EQ(QZChipType::zhongKe569x, QZChipType::zhongkeV2);
}

// Every family round-trips through its text, and parsing is case-sensitive, so "Siche" is
// rejected.
TEST(QZChipFamilyTest, TextsRoundTrip) {
    for (auto f : {QZChipFamily::siche, QZChipFamily::nordic, QZChipFamily::zhongke, QZChipFamily::angRuiWei,
                   QZChipFamily::hiSilicon, QZChipFamily::unknown})
        EXPECT_EQ(QZChipFamilyFromString(toString(f)), f);
    EXPECT_EQ(toString(QZChipFamily::angRuiWei), "angRuiWei");
    EXPECT_EQ(QZChipFamilyFromString("Siche"), std::nullopt);
}

// Shape codes 0, 2 and 255 are valid, while 3 and -1 yield nothing, and unknown maps back to 255.
TEST(QZScreenShapeTest, RawValues) {
    EXPECT_EQ(fromRawQZScreenShape(0), QZScreenShape::round);
    EXPECT_EQ(fromRawQZScreenShape(2), QZScreenShape::rectangle);
    EXPECT_EQ(fromRawQZScreenShape(255), QZScreenShape::unknown);
    EXPECT_EQ(fromRawQZScreenShape(3), std::nullopt);
    EXPECT_EQ(fromRawQZScreenShape(-1), std::nullopt);
    EXPECT_EQ(rawValue(QZScreenShape::unknown), 255);
}

// Product 11 is glasses: chip 3 means TMX, chip 5 NP, and any other or absent chip GZ. Product 23
// is audio glasses whatever the chip. A missing product or product 12 matches none.
TEST(QZBoundDeviceInfoTest, GlassesPredicates) {
    struct Case {
        std::optional<std::int64_t> product, chip;
        bool tmx, np, gz, audio;
    };
    const std::vector<Case> table{
        {11, std::nullopt, false, false, true, false},
        {11, 3, true, false, false, false},
        {11, 5, false, true, false, false},
        {11, 7, false, false, true, false},
        {23, 3, false, false, false, true},
        {std::nullopt, 3, false, false, false, false},
        {std::nullopt, std::nullopt, false, false, false, false},
        {12, 3, false, false, false, false},
    };
    for (const auto& c : table) {
        QZBoundDeviceInfo info;
        info.productId = c.product;
        info.chipType = c.chip;
        // Absent product or chip shows as -1 in the trace.
        SCOPED_TRACE(::testing::Message() << c.product.value_or(-1) << "/" << c.chip.value_or(-1));
        EXPECT_EQ(info.isTMXGlasses(), c.tmx);
        EXPECT_EQ(info.isNPGlasses(), c.np);
        EXPECT_EQ(info.isGZGlasses(), c.gz);
        EXPECT_EQ(info.isAudioGlasses(), c.audio);
    }
    // Only chip codes 3 and 5 name a glasses chip, so 4 yields nothing.
    EXPECT_EQ(fromRawQZBoundGlassesChipType(3), QZBoundGlassesChipType::tmx);
    EXPECT_EQ(fromRawQZBoundGlassesChipType(5), QZBoundGlassesChipType::np);
    EXPECT_EQ(fromRawQZBoundGlassesChipType(4), std::nullopt);
}

// Modes inserted in different orders still compare equal, while adding a screen to one side makes
// them differ.
TEST(QZDeviceCapabilitiesTest, TransferModesCompareAsSets) {
    QZDeviceCapabilities a;
    QZDeviceCapabilities b;
    a.supportedTransferModes.insert(QZTransferAdapterKind::zk);
    a.supportedTransferModes.insert(QZTransferAdapterKind::ftp);
    b.supportedTransferModes.insert(QZTransferAdapterKind::ftp);
    b.supportedTransferModes.insert(QZTransferAdapterKind::zk);
    EXPECT_EQ(a, b);
    b.screen = QZDeviceScreen{466, 466, QZScreenShape::round};
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qzble
