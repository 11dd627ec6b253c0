/*
 * Checks `QZDeviceCategoryResolver`, which chooses a device category from an optional
 * advertisement and an optional bound-device record. Helpers build advertisements that differ only
 * in kind and records that differ only in product and chip. An advertised kind other than glasses
 * decides alone, and advertised glasses are refined by the record. With no advertised kind, only
 * the record decides. One overload reads both inputs from a device and its info.
 */
#include <gtest/gtest.h>

#include <string>

#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBoundDeviceInfo.hpp"
#include "qzble/model/QZDeviceCategoryResolver.hpp"

namespace qzble {
namespace {

using Kind = QZAdvertisementDeviceKind;
using Cat = QZDeviceCategory;

// The manufacturer bytes are fixed so that only the advertised kind varies between cases.
QZAdvertisementInfo advertising(std::optional<Kind> kind) {
    QZAdvertisementInfo info;
    info.deviceKind = kind;
    info.manufacturerData = {0x01, 0x02};
    return info;
}

// The chip defaults to absent, so `bound(11)` describes a product-11 record with no chip.
QZBoundDeviceInfo bound(std::optional<std::int64_t> productId,
                        std::optional<std::int64_t> chipType = std::nullopt) {
    QZBoundDeviceInfo info;
    info.productId = productId;
    info.chipType = chipType;
    return info;
}

// Renders an optional category as its integer or "none", so mismatches print readably and compare
// as strings.
std::string show(const std::optional<Cat>& c) {
    return c ? std::to_string(static_cast<int>(*c)) : "none";
}

// With no record, every kind maps on its own. Audio becomes speaker, backpack becomes
// bluetoothAssistant and smartBody becomes reserved. Any unknown raw kind, including 0x00 and
// 0xFF, becomes unknown.
TEST(QZDeviceCategoryResolver, MapsEveryAdvertisedKindWithoutABoundRecord) {
    const std::pair<Kind, Cat> table[] = {
        {Kind::watch(), Cat::watch},
        {Kind::speaker(), Cat::speaker},
        {Kind::bluetoothAssistant(), Cat::bluetoothAssistant},
        {Kind::ring(), Cat::ring},
        {Kind::glasses(), Cat::smartGlasses},
        {Kind::smartPowerBank(), Cat::smartPowerBank},
        {Kind::reserved(), Cat::reserved},
        {Kind::phoneCase(), Cat::phoneCase},
        {Kind::earbudsCase(), Cat::earbudsCase},
        {Kind::screenPhoneCase(), Cat::screenPhoneCase},
        {Kind::audioGlasses(), Cat::audioGlasses},
        {Kind::headphones(), Cat::headphones},
        {Kind::tws(), Cat::tws},
        {Kind::audio(), Cat::speaker},
        {Kind::backpack(), Cat::bluetoothAssistant},
        {Kind::smartBody(), Cat::reserved},
        {Kind::unknown(0x00), Cat::unknown},
        {Kind::unknown(0xF0), Cat::unknown},
        {Kind::unknown(0xFF), Cat::unknown},
    };
    for (const auto& [kind, expected] : table) {
        // The kind is printed as an integer to name the failing row.
        EXPECT_EQ(QZDeviceCategoryResolver::resolve(advertising(kind), std::nullopt), expected)
            << "kind " << static_cast<int>(kind.kind());
    }
}

// Worked case: advertised glasses plus record (11, 5) resolves to npSmartGlasses. With no
// advertisement, record 12 resolves to nothing because product 12 is not a glasses product. A
// kindless advertisement behaves exactly like no advertisement.
TEST(QZDeviceCategoryResolver, CombinesAdvertisementAndBoundRecord) {
    struct Case {
        const char* name;
        std::optional<QZAdvertisementInfo> advertisement;
        std::optional<QZBoundDeviceInfo> boundDevice;
        std::optional<Cat> expected;
    };
    const Case cases[] = {
        // An advertised kind other than glasses decides alone.
        {"watch ignores TMX record", advertising(Kind::watch()), bound(11, 3), Cat::watch},
        {"audio glasses ignore record", advertising(Kind::audioGlasses()), bound(11, 3), Cat::audioGlasses},
        {"unknown ignores record", advertising(Kind::unknown(0x42)), bound(23), Cat::unknown},
        {"unknown ignores glasses record", advertising(Kind::unknown(0xF4)), bound(11, 5), Cat::unknown},
        // Advertised glasses are refined by the record.
        {"glasses, TMX", advertising(Kind::glasses()), bound(11, 3), Cat::tmxSmartGlasses},
        {"glasses, NP", advertising(Kind::glasses()), bound(11, 5), Cat::npSmartGlasses},
        {"glasses, GZ without chip", advertising(Kind::glasses()), bound(11), Cat::gzSmartGlasses},
        {"glasses, GZ other chip", advertising(Kind::glasses()), bound(11, 7), Cat::gzSmartGlasses},
        {"glasses, audio product", advertising(Kind::glasses()), bound(23), Cat::smartGlasses},
        {"glasses, other product", advertising(Kind::glasses()), bound(12, 3), Cat::smartGlasses},
        {"glasses, empty record", advertising(Kind::glasses()), bound(std::nullopt, 3), Cat::smartGlasses},
        // Without an advertised kind the record stands in.
        {"no ad, no record", std::nullopt, std::nullopt, std::nullopt},
        {"no ad, audio glasses", std::nullopt, bound(23), Cat::audioGlasses},
        {"no ad, audio glasses with chip", std::nullopt, bound(23, 3), Cat::audioGlasses},
        {"no ad, TMX", std::nullopt, bound(11, 3), Cat::tmxSmartGlasses},
        {"no ad, NP", std::nullopt, bound(11, 5), Cat::npSmartGlasses},
        {"no ad, GZ chip 7", std::nullopt, bound(11, 7), Cat::gzSmartGlasses},
        {"no ad, GZ no chip", std::nullopt, bound(11), Cat::gzSmartGlasses},
        {"no ad, product 12", std::nullopt, bound(12), std::nullopt},
        {"no ad, no product", std::nullopt, bound(std::nullopt, 3), std::nullopt},
        // An advertisement without a kind behaves exactly like none.
        {"kindless ad, no record", advertising(std::nullopt), std::nullopt, std::nullopt},
        {"kindless ad, audio glasses", advertising(std::nullopt), bound(23), Cat::audioGlasses},
        {"kindless ad, GZ", advertising(std::nullopt), bound(11, 7), Cat::gzSmartGlasses},
        {"kindless ad, product 12", advertising(std::nullopt), bound(12), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(QZDeviceCategoryResolver::resolve(c.advertisement, c.boundDevice)), show(c.expected))
            << c.name;
    }
}

// The device overload takes the advertisement from the device and the record from the info. After
// the advertisement is cleared, the record alone decides, so product 23 yields audioGlasses.
TEST(QZDeviceCategoryResolver, ReadsTheDevicesAdvertisementAndTheInfosBoundRecord) {
    QZBLEDevice device;
    device.name = "Glasses";
    device.advertisement = advertising(Kind::glasses());
    QZBLEDeviceInfo info;
    info.boundDevice = bound(11, 5);
    EXPECT_EQ(QZDeviceCategoryResolver::resolve(device, info), Cat::npSmartGlasses);

    device.advertisement.reset();
    info.boundDevice = bound(23);
    EXPECT_EQ(QZDeviceCategoryResolver::resolve(device, info), Cat::audioGlasses);
}

}  // namespace
}  // namespace qzble
