// The one formatter of install job identifiers: the instant as the shortest positional decimal
// text of the correctly rounded seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "qzble/support/DecimalText.hpp"
#include "qzble/transfer/TransferTaskID.hpp"

namespace qzble {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::system_clock::time_point;

// Each row pairs a system_clock instant with the expected identifier. The "ota-" prefix is put in
// front as is, so the negative instant -1.5 s gives the doubled dash in "ota--1.5".
TEST(TransferTaskID, TheInstantAsTheShortestPositionalSecondsThatReadBack) {
    struct Row {
        const char* name;
        Instant at;
        const char* expected;
    };
    // Near 1.7e9 seconds a double steps by far more than a nanosecond, so 1767225600 s + 1 ns
    // reads back as the whole second. Near zero, 1 ns alone keeps all nine decimal places.
    const Row rows[] = {
        {"whole seconds keep .0 and never an exponent", Instant(1'700'000'000s), "ota-1700000000.0"},
        {"three quarters read back exactly", Instant(1'700'000'000s + 750ms), "ota-1700000000.75"},
        {"a quarter", Instant(1'767'225'600s + 250ms), "ota-1767225600.25"},
        {"a nanosecond below the double's step rounds to the whole second", Instant(1'767'225'600s + 1ns),
         "ota-1767225600.0"},
        {"half a second", Instant(12s + 500ms), "ota-12.5"},
        {"a tenth", Instant(100ms), "ota-0.1"},
        {"the epoch", Instant(0s), "ota-0.0"},
        {"before the epoch", Instant(-1s - 500ms), "ota--1.5"},
        {"a nanosecond", Instant(1ns), "ota-0.000000001"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(transferTaskID("ota-", row.at), row.expected) << row.name;
    }
}

// shortestDecimalText never switches to exponent form: 1e21 is written out in full and 1e-7 with
// leading zeros. Whole values get ".0", and infinity is written "inf".
TEST(TransferTaskID, DecimalTextIsPositionalShortestAndKeepsAFraction) {
    struct Row {
        double value;
        const char* expected;
    };
    const Row rows[] = {
        {8, "8.0"},
        {2.25, "2.25"},
        {1.7e9, "1700000000.0"},
        {1e21, "1000000000000000000000.0"},
        {1e-7, "0.0000001"},
        {-0.5, "-0.5"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    // The expected text doubles as the failure message, so a failing row names itself.
    for (const auto& row : rows) EXPECT_EQ(shortestDecimalText(row.value), row.expected) << row.expected;
}

}  // namespace
}  // namespace qzble
