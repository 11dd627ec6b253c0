/*
 * Checks the truncating, clamped percent of a file-transfer progress value, and that vendor
 * transfer requests compare by every field, the optional one included. The percent cases include
 * values near the int64 limit, so the percent must be computed without overflowing.
 */
#include <gtest/gtest.h>

#include <limits>

#include "qzble/transfer/NordicDFUTransferProvider.hpp"
#include "qzble/transfer/SicheDFUTransferProvider.hpp"
#include "qzble/transfer/SicheWatchfaceTransferProvider.hpp"
#include "qzble/transfer/SicheWfServiceFileProvider.hpp"

namespace qzble {
namespace {

TEST(SicheWfServiceFileProgress, PercentIsTruncatedAndLimited) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t current, total, expected;
    };
    // Percent is current times 100 divided by total, truncated: 1 of 3 gives 33 and 2 of 3 gives
    // 66. A zero or negative total, or a negative current, gives 0. A current above the total is
    // capped at 100. The expected 99 for max-1 of max needs a computation that avoids the overflow
    // a plain current*100 would cause.
    const Case cases[] = {
        {50, 200, 25}, {1, 3, 33},  {2, 3, 66},         {0, 0, 0},          {5, 0, 0},       {5, -4, 0},
        {5, 4, 100},   {-5, 10, 0}, {max - 1, max, 99}, {max / 2, max, 49}, {max, max, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((SicheWfServiceFileProgress{c.current, c.total}.percent()), c.expected)
            << c.current << " of " << c.total;
    }
}

TEST(VendorTransferRequests, AnOptionalFieldTakesPartInEquality) {
    const NordicDFUTransferRequest a{QZBLESessionID("s"), "/fw.zip", std::nullopt};
    NordicDFUTransferRequest b = a;
    EXPECT_EQ(a, b);
    // Giving the optional deviceName a value, where the original holds nullopt, is enough to make
    // the copies unequal.
    b.deviceName = "Watch";
    EXPECT_NE(a, b);
    // Session ids compare case-sensitively, so "s" and "S" differ.
    EXPECT_NE(a, (NordicDFUTransferRequest{QZBLESessionID("S"), "/fw.zip", std::nullopt}));
}

}  // namespace
}  // namespace qzble
