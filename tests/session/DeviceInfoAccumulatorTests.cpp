// How answers fold into one device-information record, and in which order they win.

#include <gtest/gtest.h>

#include "common/HexFrames.hpp"
#include "qzble/session/DeviceInfoAccumulator.hpp"
#include "qzble/session/DeviceInfoResponseParser.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using R = DeviceInfoResponse;
using Source = QZDeviceInfoSource;

// Runs the real parser on a hex frame. It throws if the parser rejects the frame, so a mistyped
// frame fails the test loudly instead of silently applying nothing.
R parsed(const char* hex) {
    auto response = DeviceInfoResponseParser{}.parse(hexFrame(hex));
    if (!response) throw std::invalid_argument(std::string("not an answer: ") + hex);
    return *response;
}

// FF20: platform/chip 9, connectFlag1 0x03, functionFlag1 0x35 (dual, ride code, pressure, big
// file), device type 7, OTA mode 2.
const char* const kCapsWithType = "AB 00 08 FF 20 80 09 03 35 07 02";
// Starts like kCapsWithType but is shorter and carries no device type. The firmware-first test
// uses it to show that an absent type clears one set earlier.
const char* const kCapsWithoutType = "AB 00 06 FF 20 80 09 03 35";
// FF92: type 0x0102, OTA flag, wristband 14, weather, screen 33 (466 x 466 round).
const char* const kFirmware = "AB 00 11 FF 92 80 02 96 21 01 02 04 01 02 03 02 0E 40 21 07";
// A firmware answer whose screen is not known. The screen test uses it to show that it clears
// capabilities.screen but not the record's size and shape.
const char* const kFirmwareNoScreen = "AB 00 11 FF 92 80 01 05 21 00 00 00 00 00 00 00 00 00 1A 00";
// The MTU test expects this answer to yield 247.
const char* const kMtu = "AB 00 06 FF A7 80 00 F7 01";

// Starts every test from a record with a name, a MAC and a random UUID. The bound-device test
// relies on this MAC surviving.
DeviceInfoAccumulator fresh() {
    QZBLEDeviceInfo info;
    info.name = "Watch";
    info.mac = "C4:11:22:33:44:55";
    info.uuid = UUID::random();
    return DeviceInfoAccumulator(info);
}

// The given record comes back unchanged, preloaded sources included. Every link-state getter that
// lives only in the accumulator starts empty.
TEST(DeviceInfoAccumulator, StartsFromTheGivenRecordWithNothingOfItsOwn) {
    QZBLEDeviceInfo info;
    info.name = "Watch";
    info.loadedSources = {Source::ff91};
    info.batteryPercent = 40;
    const DeviceInfoAccumulator acc(info);
    EXPECT_EQ(acc.deviceInfo(), info);
    EXPECT_EQ(acc.firmwareExtension(), std::nullopt);
    EXPECT_EQ(acc.isClassicBluetoothConnected(), std::nullopt);
    EXPECT_EQ(acc.isAudioBluetoothConnected(), std::nullopt);
    EXPECT_EQ(acc.dialMarketVersion(), std::nullopt);
    EXPECT_EQ(acc.bondStatus(), std::nullopt);
    EXPECT_EQ(acc.connectionPairingResult(), std::nullopt);
}

TEST(DeviceInfoAccumulator, CapabilitiesThenFirmwareKeepTheConnectionFlagsChipAndDeviceType) {
    auto acc = fresh();
    acc.apply(parsed(kCapsWithType));
    acc.apply(parsed(kFirmware));
    const auto& info = acc.deviceInfo();
    EXPECT_EQ(info.loadedSources, (std::set<Source>{Source::ff20, Source::ff92}));
    EXPECT_EQ(info.devicePlatform, 9);
    EXPECT_EQ(info.chipType, QZChipType::zhongkeV2);
    EXPECT_EQ(info.connectFlag1, 3);
    EXPECT_EQ(info.functionFlag1, 0x35);
    EXPECT_EQ(info.otaMode, 2);
    // The firmware answer also carries a type, 0x0102, but when the capabilities were applied
    // first their value stays.
    EXPECT_EQ(info.deviceType, 7) << "the capabilities' device type wins";
    EXPECT_EQ(info.bandVersionCode, 0x0102);
    EXPECT_EQ(info.firmwareVersion, "3.50");
    EXPECT_EQ(info.otaVersionCode, "3.50");
    EXPECT_TRUE(info.isOTAInProgress());
    EXPECT_EQ(info.screenSize, (QZSize{466, 466}));
    EXPECT_EQ(info.screenShape, QZScreenShape::round);

    // The whole capabilities struct is compared, so any flag either answer starts setting must be
    // added here or the test fails.
    QZDeviceCapabilities expected;
    expected.supportsWeather = true;
    expected.supportsOTA = true;
    expected.supportsCustomDial = true;
    expected.supportsBloodPressure = true;
    expected.supportsBloodOxygen = true;
    expected.supportsHeartRate = true;
    expected.supportsSleep = true;
    expected.supportsClassicBluetoothPairing = true;
    expected.supportsDualMode = true;
    expected.supportsRideCodeV2 = true;
    expected.supportsPressureData = true;
    expected.supportsBigFileTransport = true;
    expected.chip = QZChipFamily::zhongke;
    expected.screen = QZDeviceScreen{466, 466, QZScreenShape::round};
    EXPECT_EQ(info.capabilities, expected);
}

TEST(DeviceInfoAccumulator, FirmwareFirstThenCapabilitiesWithoutTypeClearsTheDeviceType) {
    auto acc = fresh();
    acc.apply(parsed(kFirmware));
    // Firmware alone fills deviceType from the band version code.
    EXPECT_EQ(acc.deviceInfo().deviceType, 0x0102);
    acc.apply(parsed(kCapsWithoutType));
    // Capabilities without a type set deviceType to empty rather than keeping the firmware's
    // value. bandVersionCode is stored separately and stays.
    EXPECT_EQ(acc.deviceInfo().deviceType, std::nullopt);
    EXPECT_EQ(acc.deviceInfo().bandVersionCode, 0x0102);
}

TEST(DeviceInfoAccumulator, ChipTypeAndFamily) {
    struct Case {
        const char* frame;
        std::optional<QZChipType> chip;
        QZChipFamily family;
    };
    // Chip codes 0 and 0x0D map to no chip type at all. Code 0x06 maps to a chip type that still
    // belongs to the unknown family.
    const Case cases[] = {
        {"AB 00 05 FF 20 80 00 00", std::nullopt, QZChipFamily::unknown},
        {"AB 00 05 FF 20 80 01 00", QZChipType::angRuiWei, QZChipFamily::angRuiWei},
        {"AB 00 05 FF 20 80 05 00", QZChipType::siChe525, QZChipFamily::siche},
        {"AB 00 05 FF 20 80 06 00", QZChipType::reserved06, QZChipFamily::unknown},
        {"AB 00 05 FF 20 80 0B 00", QZChipType::hiSilicon3321, QZChipFamily::hiSilicon},
        {"AB 00 05 FF 20 80 0C 00", QZChipType::zhongke579x, QZChipFamily::zhongke},
        {"AB 00 05 FF 20 80 0D 00", std::nullopt, QZChipFamily::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        auto acc = fresh();
        acc.apply(parsed(c.frame));
        EXPECT_EQ(acc.deviceInfo().chipType, c.chip);
        EXPECT_EQ(acc.deviceInfo().capabilities.chip, c.family);
    }
}

TEST(DeviceInfoAccumulator, MtuSurvivesFirmwareOnlyInTheRecordNotInTheCapabilities) {
    auto mtuFirst = fresh();
    mtuFirst.apply(parsed(kMtu));
    mtuFirst.apply(parsed(kFirmware));
    // MTU first, then firmware: the record keeps 247, but capabilities.mtu is empty because the
    // firmware answer rebuilds the capabilities. Applying them in the opposite order puts 247 in
    // both.
    EXPECT_EQ(mtuFirst.deviceInfo().mtu, 247);
    EXPECT_EQ(mtuFirst.deviceInfo().capabilities.mtu, std::nullopt);
    EXPECT_EQ(mtuFirst.deviceInfo().dialMarketFrameworkVersion, 1);
    EXPECT_EQ(mtuFirst.dialMarketVersion(), 1);

    auto firmwareFirst = fresh();
    firmwareFirst.apply(parsed(kFirmware));
    firmwareFirst.apply(parsed(kMtu));
    EXPECT_EQ(firmwareFirst.deviceInfo().mtu, 247);
    EXPECT_EQ(firmwareFirst.deviceInfo().capabilities.mtu, 247);
}

TEST(DeviceInfoAccumulator, ExtensionFlagsOnlyEverTurnOnAndFirmwareResetsThem) {
    auto acc = fresh();
    acc.apply(parsed("AB 00 0D FF 9B 00 00 00 0A 1B 2C 3D 4E 5F 03 01"));
    EXPECT_EQ(acc.deviceInfo().customWatchfaceBgNum, 3);
    EXPECT_EQ(acc.deviceInfo().appstoreFrameworkVersion, 1);
    EXPECT_TRUE(acc.deviceInfo().capabilities.supportsCustomDial);
    EXPECT_TRUE(acc.deviceInfo().capabilities.supportsAppMarket);
    EXPECT_EQ(acc.deviceInfo().subCode, "0a1b2c3d4e5f");
    ASSERT_TRUE(acc.firmwareExtension());
    EXPECT_EQ(acc.firmwareExtension()->equipmentCode, "0a1b2c3d4e5f");

    // A count of 0 records 0 and leaves the flag as it was.
    acc.apply(parsed("AB 00 0D FF 9B 00 00 00 00 00 00 00 00 00 00 00"));
    // A count of 0 is recorded as 0, but supportsCustomDial stays true, so these flags only ever
    // turn on until firmware rebuilds them.
    EXPECT_EQ(acc.deviceInfo().customWatchfaceBgNum, 0);
    EXPECT_TRUE(acc.deviceInfo().capabilities.supportsCustomDial);
    EXPECT_EQ(acc.firmwareExtension()->equipmentCode, std::nullopt);

    // The firmware answer replaces the capabilities; its screen code 0 means no custom dials.
    acc.apply(parsed("AB 00 0D FF 9B 00 00 00 0A 1B 2C 3D 4E 5F 03 01"));
    acc.apply(parsed("AB 00 11 FF 92 80 01 05 21 00 00 00 00 00 00 00 00 00 00 00"));
    // The firmware answer rebuilds the capabilities and clears both dial flags.
    // customWatchfaceBgNum stays 3 because it lives in the record.
    EXPECT_FALSE(acc.deviceInfo().capabilities.supportsCustomDial);
    EXPECT_FALSE(acc.deviceInfo().capabilities.supportsAppMarket);
    EXPECT_EQ(acc.deviceInfo().customWatchfaceBgNum, 3);
}

TEST(DeviceInfoAccumulator, ScreenAnswersAndAFirmwareWithoutKnownScreen) {
    auto acc = fresh();
    acc.apply(parsed("EA 00 08 00 14 01 01 C6 01 C6 03"));
    EXPECT_EQ(acc.deviceInfo().screenSize, (QZSize{454, 454}));
    // The first screen answer gives a size but no shape in the record. The capabilities report
    // that as unknown.
    EXPECT_EQ(acc.deviceInfo().screenShape, std::nullopt);
    EXPECT_EQ(acc.deviceInfo().capabilities.screen, (QZDeviceScreen{454, 454, QZScreenShape::unknown}));
    EXPECT_TRUE(acc.deviceInfo().loadedSources.contains(Source::ea0014));

    acc.apply(parsed("EA 00 08 00 14 01 01 C6 01 C6 01"));
    acc.apply(parsed(kFirmwareNoScreen));
    EXPECT_EQ(acc.deviceInfo().screenSize, (QZSize{454, 454}));
    // The second screen answer supplies the square shape. The later firmware without a known
    // screen clears only capabilities.screen and keeps the record's size and shape.
    EXPECT_EQ(acc.deviceInfo().screenShape, QZScreenShape::square);
    EXPECT_EQ(acc.deviceInfo().capabilities.screen, std::nullopt);
}

TEST(DeviceInfoAccumulator, HandBuiltScreensThatAreNotWholeNumbersDoNotFail) {
    auto acc = fresh();
    // This response is built by hand and bypasses the parser. NaN width becomes 0 and 1e300
    // saturates to the int64 maximum.
    acc.apply(R{R::Screen{QZSize{std::numeric_limits<double>::quiet_NaN(), 1e300}, std::nullopt}});
    ASSERT_TRUE(acc.deviceInfo().capabilities.screen);
    EXPECT_EQ(acc.deviceInfo().capabilities.screen->width, 0);
    EXPECT_EQ(acc.deviceInfo().capabilities.screen->height, std::numeric_limits<std::int64_t>::max());
    acc.apply(R{R::Screen{QZSize{320.9, -1.5}, QZScreenShape::round}});
    // Fractions truncate toward zero: 320.9 becomes 320 and -1.5 becomes -1.
    EXPECT_EQ(acc.deviceInfo().capabilities.screen, (QZDeviceScreen{320, -1, QZScreenShape::round}));
}

TEST(DeviceInfoAccumulator, SimpleAnswersRecordTheirSourceOnce) {
    auto acc = fresh();
    acc.apply(parsed("AB 00 05 FF 91 80 01 55"));
    // The same answer applied twice still leaves ff91 only once in the source set.
    acc.apply(parsed("AB 00 05 FF 91 80 01 55"));
    acc.apply(parsed("AB 00 03 FF AA 80 00"));
    acc.apply(parsed("AB 00 09 FF A1 80 F6 E5 D4 C3 B2 A1"));
    const auto& info = acc.deviceInfo();
    EXPECT_EQ(info.batteryPercent, 85);
    EXPECT_EQ(info.sn, "");
    // The expected MAC lists the frame's six data bytes in reverse order.
    EXPECT_EQ(info.audioMac, "A1:B2:C3:D4:E5:F6");
    EXPECT_EQ(info.loadedSources, (std::set<Source>{Source::ff91, Source::ffAA, Source::ffA1}));
}

TEST(DeviceInfoAccumulator, LinkStateAnswersLeaveTheRecordAlone) {
    auto acc = fresh();
    acc.apply(parsed(kCapsWithType));
    const QZBLEDeviceInfo before = acc.deviceInfo();
    acc.apply(parsed("AB 00 04 FF 21 80 02"));
    acc.apply(parsed("AB 00 04 FF E0 80 03"));
    acc.apply(parsed("AB 00 04 FF A6 80 01"));
    acc.apply(parsed("EA 00 04 FF E3 01 00"));
    // The link-state answers feed only the accumulator's own getters. Comparing the whole record,
    // loadedSources included, catches any leak into it.
    EXPECT_EQ(acc.deviceInfo(), before);
    EXPECT_EQ(acc.bondStatus(), 2);
    EXPECT_EQ(acc.connectionPairingResult(), QZConnectionPairingResult::accountNotBound);
    EXPECT_EQ(acc.isClassicBluetoothConnected(), true);
    EXPECT_EQ(acc.isAudioBluetoothConnected(), false);
}

TEST(DeviceInfoAccumulator, BoundDeviceRecordReplacesTheLastAndKeepsMacAndSerial) {
    auto acc = fresh();
    QZBoundDeviceInfo first;
    first.mac = "00:00:00:00:00:01";
    first.sn = "BOUND1";
    QZBoundDeviceInfo second;
    second.productId = 11;
    acc.updateBoundDeviceInfo(first);
    acc.updateBoundDeviceInfo(second);
    // The second record replaces the first wholesale rather than merging. Its source is recorded
    // once.
    EXPECT_EQ(acc.deviceInfo().boundDevice, second);
    EXPECT_EQ(acc.deviceInfo().loadedSources, (std::set<Source>{Source::boundDeviceModel}));
    // The record's own MAC and serial do not take the bound device's values. The MAC stays the one
    // from fresh() and the serial stays unset.
    EXPECT_EQ(acc.deviceInfo().mac, "C4:11:22:33:44:55");
    EXPECT_EQ(acc.deviceInfo().sn, std::nullopt);
}

}  // namespace
}  // namespace qzble
