/*
 * Checks that BLEServiceConfiguration presets compare by exact UUID text, so letter case and short
 * versus full forms count as different. It also checks that each call hands out an independent
 * copy of a preset.
 */
#include <gtest/gtest.h>

#include "qzble/model/BLEServiceConfiguration.hpp"

namespace qzble {
namespace {

TEST(ServiceConfiguration, PresetsCompareAsPlainText) {
    const auto nordic = BLEServiceConfiguration::nordicUART();
    EXPECT_NE(nordic, BLEServiceConfiguration::isp());
    EXPECT_EQ(nordic, (BLEServiceConfiguration{"6e400001-b5a3-f393-e0a9-e50e24dcca9e",
                                               "6e400002-b5a3-f393-e0a9-e50e24dcca9e",
                                               "6e400003-b5a3-f393-e0a9-e50e24dcca9e"}));
    // These are the same UUIDs in upper case, yet text comparison calls them different.
    EXPECT_NE(nordic, (BLEServiceConfiguration{"6E400001-B5A3-F393-E0A9-E50E24DCCA9E",
                                               "6e400002-b5a3-f393-e0a9-e50e24dcca9e",
                                               "6e400003-b5a3-f393-e0a9-e50e24dcca9e"}));
    // A short form is not expanded for comparison.
    EXPECT_NE(BLEServiceConfiguration::isp(),
              (BLEServiceConfiguration{"00001234-0000-1000-8000-00805f9b34fb",
                                       "0000ff02-0000-1000-8000-00805f9b34fb",
                                       "0000ff04-0000-1000-8000-00805f9b34fb"}));
}

TEST(ServiceConfiguration, ChangingACopyLeavesThePresetAlone) {
    auto copy = BLEServiceConfiguration::isp();
    copy.writeUUID = "ff03";
    // A fresh preset still shows the original write UUID, so editing the copy changed nothing
    // shared.
    const auto again = BLEServiceConfiguration::isp();
    EXPECT_EQ(again.serviceUUID, "00001234-0000-1000-8000-00805f9b34fb");
    EXPECT_EQ(again.writeUUID, "ff02");
    EXPECT_EQ(again.notifyUUID, "ff04");
}

}  // namespace
}  // namespace qzble
