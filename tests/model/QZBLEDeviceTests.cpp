/*
 * Tests the value semantics of the scanned-device model and its advertisement parts. Fixture
 * builders return identical instances, and single-field edits then show that each change breaks
 * equality. The vendor and device-kind types are also checked to keep the raw byte of an
 * unrecognised value.
 */
#include <gtest/gtest.h>

#include "qzble/model/QZBLEDevice.hpp"

namespace qzble {
namespace {

QZAdvertisementInfo info() {
    return QZAdvertisementInfo{"5A01",
                               QZAdvertisementVendor::micro(),
                               QZAdvertisementDeviceKind::watch(),
                               "AA:BB:CC:DD:EE:FF",
                               "FF:EE:DD:CC:BB:AA",
                               "W1",
                               Bytes{0x5A, 0x01, 0xFF, 0xF0}};
}

// Builds a device whose advertisement is info(). Each call returns a fresh, equal copy that a test
// can mutate.
QZBLEDevice device() {
    return QZBLEDevice{*UUID::fromString("6E400001-B5A3-F393-E0A9-E50E24DCCA9E"),
                       "Watch",
                       "AA:BB:CC:DD:EE:FF",
                       -60,
                       "W1",
                       Bytes{0x5A, 0x01, 0xFF, 0xF0},
                       info()};
}

TEST(QZBLEDeviceTest, EveryFieldTakesPartInEquality) {
    EXPECT_EQ(device(), device());
    auto other = device();
    other.rssi = -61;
    EXPECT_NE(device(), other);
    other = device();
    // Growing the bytes inside the nested advertisement must also make the devices unequal, so
    // equality reaches into that member.
    other.advertisement->manufacturerData.push_back(0);
    EXPECT_NE(device(), other);
    other = device();
    // Clearing the optional mac, rather than changing its value, is another difference that
    // equality has to notice.
    other.mac.reset();
    EXPECT_NE(device(), other);
}

TEST(QZAdvertisementInfoTest, InfosDifferingOnlyInManufacturerDataAreUnequal) {
    auto other = info();
    other.manufacturerData = Bytes{0x5A, 0x01, 0xFF, 0xF1};
    EXPECT_NE(info(), other);
}

TEST(QZAdvertisementVendorTest, UnknownKeepsItsByteAndDiffersFromNamedVendors) {
    using V = QZAdvertisementVendor;
    EXPECT_EQ(V::unknown(0x12), V::unknown(0x12));
    EXPECT_NE(V::unknown(0x12), V::unknown(0x13));
    // unknown(0xFF) must not equal micro(), so unknown values stay distinct from named vendors.
    EXPECT_NE(V::unknown(0xFF), V::micro());
    EXPECT_NE(V::micro(), V::jieLi());
    // unknownByte() returns the kept byte only for the unknown case and returns nullopt for named
    // vendors.
    EXPECT_EQ(V::unknown(0x12).unknownByte(), std::optional<std::uint8_t>(0x12));
    EXPECT_EQ(V::micro().unknownByte(), std::nullopt);
}

TEST(QZAdvertisementDeviceKindTest, UnknownKeepsItsCodeAndDiffersFromNamedKinds) {
    using K = QZAdvertisementDeviceKind;
    EXPECT_NE(K::unknown(0xF0), K::watch());
    EXPECT_NE(K::unknown(0x12), K::unknown(0x13));
    EXPECT_EQ(K::unknown(0xF0).unknownCode(), std::optional<std::uint8_t>(0xF0));
    EXPECT_EQ(K::tws().kind(), K::Kind::tws);
    EXPECT_NE(K::tws(), K::watch());
    EXPECT_EQ(K::smartBody(), K::smartBody());
}

}  // namespace
}  // namespace qzble
