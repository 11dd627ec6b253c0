/*
 * Checks dial transfer planning, Zhongke platform profiles and their FTP policies, and dial enum
 * codes and texts. It also covers `QZExternalPeripheral`, both built from plain fields and wrapped
 * around a platform peripheral. The planner picks a transfer mode and adapter from the platform
 * code, a big-file flag and an optional package type. The peripheral tests check text cleaning in
 * `makeDevice`, the name precedence, and the held platform object read through a test-access
 * helper.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qzble/model/QZDialTransferPlanner.hpp"
#include "qzble/model/QZExternalPeripheral.hpp"
#include "qzble/platform/bluetooth/Peripheral.hpp"

namespace qzble {

// Hands tests the platform peripheral a `QZExternalPeripheral` holds, through its
// `coreBluetoothPeripheral()` accessor.
struct QZExternalPeripheralTestAccess {
    static const std::shared_ptr<platform::Peripheral>& platformPeripheral(
        const QZExternalPeripheral& peripheral) {
        return peripheral.coreBluetoothPeripheral();
    }
};
namespace {

using Mode = QZDialTransferMode;
using Adapter = QZTransferAdapterKind;
using Pkg = QZDialPackageType;

// Platform 10 always plans FTP with the zk adapter. Platforms 9 and 12 use FTP only with the
// big-file flag and otherwise follow the package: bin gives raw, nordicZip gives nordic. Platform
// 3 with sicheZip gives siche. Platform 11 with rttDial gives rtt with no adapter. An absent
// platform, or 11 with no package, is unsupported.
TEST(QZDialTransferPlannerTest, PlansByPlatformThenPackageType) {
    struct Case {
        std::optional<std::int64_t> platform;
        bool bigFile;
        std::optional<Pkg> package;
        QZDialTransferPlan plan;
    };
    const std::vector<Case> table{
        {10, false, Pkg::rttDial, {Mode::ftp, Adapter::zk}},
        {10, false, std::nullopt, {Mode::ftp, Adapter::zk}},
        {9, false, Pkg::bin, {Mode::raw, Adapter::raw}},
        {9, true, Pkg::bin, {Mode::ftp, Adapter::zk}},
        {12, true, std::nullopt, {Mode::ftp, Adapter::zk}},
        {12, false, Pkg::nordicZip, {Mode::nordic, Adapter::nordic}},
        {3, true, Pkg::sicheZip, {Mode::siche, Adapter::siche}},
        {std::nullopt, true, std::nullopt, {Mode::unsupported, std::nullopt}},
        {11, true, std::nullopt, {Mode::unsupported, std::nullopt}},
        {11, true, Pkg::rttDial, {Mode::rtt, std::nullopt}},
        {4, true, Pkg::bin, {Mode::raw, Adapter::raw}},
    };
    for (const auto& c : table) {
        // Absent values show as -1 for the platform and 0 for the package, a code no package type
        // uses.
        SCOPED_TRACE(::testing::Message()
                     << "platform " << c.platform.value_or(-1) << " bigFile " << c.bigFile << " package "
                     << (c.package ? rawValue(*c.package) : 0));
        EXPECT_EQ(QZDialTransferPlanner::plan(c.platform, c.bigFile, c.package), c.plan);
    }
}

// Only platform codes 3, 9, 10 and 12 have a profile. Their FTP policies are none, big-file-gated,
// always and big-file-gated respectively, which matches the planner rows for 9, 10 and 12.
TEST(QZZhongkePlatformProfileTest, ProfilesAndPolicies) {
    using P = QZZhongkePlatformProfile;
    using F = QZZhongkeMarketDialFTPPolicy;
    EXPECT_EQ(QZZhongkePlatformProfileFromPlatform(3), P::legacy);
    EXPECT_EQ(QZZhongkePlatformProfileFromPlatform(9), P::series568x569x);
    EXPECT_EQ(QZZhongkePlatformProfileFromPlatform(10), P::series202x);
    EXPECT_EQ(QZZhongkePlatformProfileFromPlatform(12), P::series579x);
    for (std::int64_t other : {-1, 0, 2, 4, 8, 11, 13, 255})
        EXPECT_EQ(QZZhongkePlatformProfileFromPlatform(other), std::nullopt) << other;
    EXPECT_EQ(QZZhongkePlatformProfileFromPlatform(std::nullopt), std::nullopt);
    EXPECT_EQ(marketDialFTPPolicy(P::legacy), F::none);
    EXPECT_EQ(marketDialFTPPolicy(P::series568x569x), F::requiresBigFileCapability);
    EXPECT_EQ(marketDialFTPPolicy(P::series202x), F::always);
    EXPECT_EQ(marketDialFTPPolicy(P::series579x), F::requiresBigFileCapability);
}

// Package codes 1 through 4 are valid while 0 and 5 are not, and mode texts parse only in exact
// case.
TEST(QZDialValuesTest, RawValuesAndTexts) {
    EXPECT_EQ(fromRawQZDialPackageType(0), std::nullopt);
    EXPECT_EQ(fromRawQZDialPackageType(1), Pkg::nordicZip);
    EXPECT_EQ(fromRawQZDialPackageType(4), Pkg::sicheZip);
    EXPECT_EQ(fromRawQZDialPackageType(5), std::nullopt);
    for (auto m : {Mode::ftp, Mode::raw, Mode::nordic, Mode::rtt, Mode::siche, Mode::unsupported})
        EXPECT_EQ(QZDialTransferModeFromString(toString(m)), m);
    EXPECT_EQ(toString(Mode::unsupported), "unsupported");
    EXPECT_EQ(QZDialTransferModeFromString("FTP"), std::nullopt);
}

// `makeDevice` trims whitespace from name, MAC and code, including Unicode ideographic and
// no-break spaces. A blank or absent name falls back to the upper-case identifier text. The MAC is
// upper-cased, and a blank MAC or code becomes absent.
TEST(QZExternalPeripheralTest, MakeDeviceCleansTexts) {
    const UUID id = *UUID::fromString("6e400001-b5a3-f393-e0a9-e50e24dcca9e");
    const std::string idText = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
    struct Case {
        const char* name;
        std::optional<std::string> inName, inMac, inCode;
        std::string outName;
        std::optional<std::string> outMac, outCode;
    };
    const std::vector<Case> table{
        {"blankName", "   ", std::nullopt, std::nullopt, idText, std::nullopt, std::nullopt},
        {"absentName", std::nullopt, std::nullopt, std::nullopt, idText, std::nullopt, std::nullopt},
        {"trimmedName", "\n Watch 7 \t", std::nullopt, std::nullopt, "Watch 7", std::nullopt, std::nullopt},
        {"lowerMac", "W", " aa:bb:cc:dd:ee:ff ", std::nullopt, "W", "AA:BB:CC:DD:EE:FF", std::nullopt},
        {"blankMacAndCode", "W", " \n", "  ", "W", std::nullopt, std::nullopt},
        {"trimmedCode", "W", std::nullopt, " c1 ", "W", std::nullopt, "c1"},
        {"unicodeSpace", "\u3000Uhr\u00A0", std::nullopt, std::nullopt, "Uhr", std::nullopt, std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // The -42 and the two bytes are expected back unchanged in the device, whose last field
        // stays empty.
        const QZExternalPeripheral peripheral{id, c.inName, c.inMac, -42, c.inCode, Bytes{1, 2}};
        const auto device = peripheral.makeDevice();
        EXPECT_EQ(device, (QZBLEDevice{id, c.outName, c.outMac, -42, c.outCode, Bytes{1, 2}, std::nullopt}));
    }
}

/// A peripheral that only has an identity.
class NamedPeripheral final : public platform::Peripheral {
  public:
    // Only the identity is real: the state reads disconnected, there is no delegate or service
    // list, writes are always allowed, and every request does nothing.
    NamedPeripheral(UUID id, std::optional<std::string> name) : id_(id), name_(std::move(name)) {}
    const UUID& identifier() const override { return id_; }
    std::optional<std::string> name() const override { return name_; }
    platform::PeripheralState state() const override { return platform::PeripheralState::disconnected; }
    std::shared_ptr<platform::PeripheralDelegate> delegate() const override { return nullptr; }
    void setDelegate(std::weak_ptr<platform::PeripheralDelegate>) override {}
    std::optional<std::vector<std::shared_ptr<platform::Service>>> services() const override { return {}; }
    void discoverServices(const std::optional<std::vector<platform::BluetoothUUID>>&) override {}
    void discoverCharacteristics(const std::optional<std::vector<platform::BluetoothUUID>>&,
                                 const std::shared_ptr<platform::Service>&) override {}
    void setNotifyValue(bool, const std::shared_ptr<platform::Characteristic>&) override {}
    void writeValue(const Bytes&, const std::shared_ptr<platform::Characteristic>&,
                    platform::WriteType) override {}
    bool canSendWriteWithoutResponse() const override { return true; }

  private:
    UUID id_;
    std::optional<std::string> name_;
};

// Wrapping a platform peripheral takes its identifier and keeps the same shared object. A given
// name wins over the peripheral's own, which is used only when no name is given. With neither
// name, `name()` is empty while `makeDevice` falls back to the identifier text. A peripheral built
// from an identifier alone holds no platform object.
TEST(QZExternalPeripheralTest, FromAPlatformPeripheralTakesItsIdentityAndKeepsIt) {
    const UUID id = *UUID::fromString("00000000-0000-0000-0000-0000000000AB");
    auto peripheral = std::make_shared<NamedPeripheral>(id, "Own Name");

    const QZExternalPeripheral named(peripheral, "Given", "aa:bb", 0, std::nullopt, std::nullopt);
    EXPECT_EQ(named.identifier(), id);
    EXPECT_EQ(named.name(), "Given");
    EXPECT_EQ(QZExternalPeripheralTestAccess::platformPeripheral(named), peripheral);

    const QZExternalPeripheral unnamed(peripheral, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(unnamed.name(), "Own Name");

    auto anonymous = std::make_shared<NamedPeripheral>(id, std::nullopt);
    const QZExternalPeripheral neither(anonymous, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(neither.name(), std::nullopt);
    EXPECT_EQ(neither.makeDevice().name, "00000000-0000-0000-0000-0000000000AB");

    const QZExternalPeripheral plain(id, "W", std::nullopt, -1, std::nullopt, std::nullopt);
    EXPECT_EQ(QZExternalPeripheralTestAccess::platformPeripheral(plain), nullptr);
}

}  // namespace
}  // namespace qzble
