/*
 * Tests how QZBLEDeviceInfo lists its identities and how several small helpers behave.
 * deviceIdentifiers starts with the platform identifier taken from the uuid. It then adds serial
 * number, BLE MAC, audio MAC, bound serial, bound MAC and bound code in that order, each with its
 * own scope. It skips blank values but never trims kept ones. Other tests cover the OTA flag, the
 * dial version alias, equality that ignores the order sources were loaded in, and text round trips
 * and hashing for the enums.
 */
#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "qzble/model/QZBLEDeviceInfo.hpp"

namespace qzble {
namespace {

using Kind = QZDeviceIdentifierKind;
using Scope = QZDeviceIdentifierScope;

const UUID kUUID = *UUID::fromString("6e400001-b5a3-f393-e0a9-e50e24dcca9e");
// The identifier text is kUUID written in upper case, with platformConnection scope.
const QZDeviceIdentifier kPlatform{Kind::platformConnectionIdentifier, "6E400001-B5A3-F393-E0A9-E50E24DCCA9E",
                                   Scope::platformConnection};

// Every case starts from this info, with a name and uuid but no other identity fields.
QZBLEDeviceInfo baseInfo() {
    QZBLEDeviceInfo info;
    info.name = "Watch";
    info.uuid = kUUID;
    return info;
}

TEST(QZBLEDeviceInfoTest, DeviceIdentifiersListNonBlankIdentitiesInOrder) {
    struct Case {
        const char* name;
        std::function<void(QZBLEDeviceInfo&)> setUp;
        std::vector<QZDeviceIdentifier> expected;
    };
    const std::vector<Case> table{
        {"onlyPlatform", [](QZBLEDeviceInfo&) {}, {kPlatform}},
        {"blankFieldsSkipped",
         [](QZBLEDeviceInfo& i) {
             // Empty, space-only and newline/tab values are all skipped. A bound device whose only
             // value is a blank code adds nothing.
             i.sn = "   ";
             i.mac = "";
             i.audioMac = "\n\t";
             i.boundDevice = QZBoundDeviceInfo{};
             i.boundDevice->code = " ";
         },
         {kPlatform}},
        {"valuesKeptUntrimmed",
         [](QZBLEDeviceInfo& i) { i.sn = " SN1 "; },
         {kPlatform, {Kind::deviceSerialNumber, " SN1 ", Scope::deviceReported}}},
        {"allInOrderWithDuplicates",
         [](QZBLEDeviceInfo& i) {
             i.sn = "SN1";
             i.mac = "AA:BB";
             i.audioMac = "CC:DD";
             i.boundDevice = QZBoundDeviceInfo{};
             // The same "SN1" appears twice in the list because the two entries differ in kind, so
             // values are not deduplicated.
             i.boundDevice->sn = "SN1";
             i.boundDevice->mac = "EE:FF";
             i.boundDevice->code = "B7";
         },
         {kPlatform,
          {Kind::deviceSerialNumber, "SN1", Scope::deviceReported},
          {Kind::deviceBleMac, "AA:BB", Scope::platformObserved},
          {Kind::deviceAudioMac, "CC:DD", Scope::deviceReported},
          {Kind::boundSerialNumber, "SN1", Scope::businessInjected},
          {Kind::boundMac, "EE:FF", Scope::businessInjected},
          {Kind::boundBusinessCode, "B7", Scope::businessInjected}}},
        {"boundWithoutMac",
         [](QZBLEDeviceInfo& i) {
             // A bound device without a MAC still contributes its serial and code, in their usual
             // places.
             i.boundDevice = QZBoundDeviceInfo{};
             i.boundDevice->sn = "S";
             i.boundDevice->code = "C";
         },
         {kPlatform,
          {Kind::boundSerialNumber, "S", Scope::businessInjected},
          {Kind::boundBusinessCode, "C", Scope::businessInjected}}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        auto info = baseInfo();
        c.setUp(info);
        EXPECT_EQ(info.deviceIdentifiers(), c.expected);
    }
}

TEST(QZBLEDeviceInfoTest, OTAFlagAndDialVersionAlias) {
    auto info = baseInfo();
    EXPECT_FALSE(info.isOTAInProgress());
    // Flags 0 and 0x03 read as not in progress and 0x05 reads as in progress. Both set values have
    // bit 0 set, so bit 0 alone does not decide.
    info.functionControlFlags1 = 0x05;
    EXPECT_TRUE(info.isOTAInProgress());
    info.functionControlFlags1 = 0x03;
    EXPECT_FALSE(info.isOTAInProgress());

    // setDialVersion and dialVersion read and write the same field, dialMarketFrameworkVersion,
    // checked in both directions.
    info.setDialVersion(4);
    EXPECT_EQ(info.dialMarketFrameworkVersion, 4);
    info.dialMarketFrameworkVersion = 7;
    EXPECT_EQ(info.dialVersion(), 7);
}

TEST(QZBLEDeviceInfoTest, EqualityIgnoresTheOrderSourcesWereAdded) {
    auto a = baseInfo();
    auto b = baseInfo();
    // The two objects add the same sources in opposite order and still compare equal. Changing one
    // capability then makes them unequal.
    a.loadedSources.insert(QZDeviceInfoSource::ff20);
    a.loadedSources.insert(QZDeviceInfoSource::ea0014);
    b.loadedSources.insert(QZDeviceInfoSource::ea0014);
    b.loadedSources.insert(QZDeviceInfoSource::ff20);
    EXPECT_EQ(a, b);
    b.capabilities.supportsRing = true;
    EXPECT_NE(a, b);
}

TEST(QZDeviceIdentifierTest, EnumerationTextsRoundTripAndIdentifiersHash) {
    for (auto kind : QZDeviceIdentifierKindAllCases)
        EXPECT_EQ(QZDeviceIdentifierKindFromString(toString(kind)), kind);
    for (auto scope : QZDeviceIdentifierScopeAllCases)
        EXPECT_EQ(QZDeviceIdentifierScopeFromString(toString(scope)), scope);
    // These texts are matched exactly and in AllCases order. Lookup is case-sensitive, so "ff9b"
    // does not match "ff9B".
    const std::vector<std::string> sources{
        "ff20", "ff91", "ff92", "ff9B", "ffA1", "ffA7", "ffAA", "ea0014", "boundDeviceModel"};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(toString(QZDeviceInfoSourceAllCases[i]), sources[i]);
        EXPECT_EQ(QZDeviceInfoSourceFromString(sources[i]), QZDeviceInfoSourceAllCases[i]);
    }
    EXPECT_EQ(QZDeviceInfoSourceFromString("ff9b"), std::nullopt);
    EXPECT_EQ(toString(Kind::deviceBleMac), "deviceBleMac");

    // The two identical identifiers collapse into one entry. An identifier with the same value and
    // scope but a different kind stays, leaving 2 entries.
    std::unordered_set<QZDeviceIdentifier> set{{Kind::boundMac, "A", Scope::businessInjected},
                                               {Kind::boundMac, "A", Scope::businessInjected},
                                               {Kind::deviceBleMac, "A", Scope::businessInjected}};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace qzble
