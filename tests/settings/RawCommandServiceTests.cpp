// Raw commands: whole or in parts, each part one unpacketized write that awaits no answer.

#include <gtest/gtest.h>

#include <numeric>

#include "qzble/services/settings/RawCommandService.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble {
namespace {

// Fills the buffer with 1, 2, 3, … so any reordered or dropped byte shows up in the joined
// comparison; the counter is a uint8_t, so 300 bytes run 1…255, 0, 1, … and wrap rather than
// overflow.
Bytes counting(std::size_t n) {
    Bytes data(n);
    std::iota(data.begin(), data.end(), std::uint8_t{1});
    return data;
}

// One split scenario: `writes` lists the expected size of each recorded command, in send order.
struct SplitCase {
    const char* name;
    std::size_t size;
    bool split;
    std::int64_t splitNumber;
    std::vector<std::size_t> writes;
};

// Lets gtest print a failing case by its name instead of dumping the struct.
std::ostream& operator<<(std::ostream& os, const SplitCase& c) {
    return os << c.name;
}

class RawCommandSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(RawCommandSplit, SendsTheDataInOrderInTheExpectedParts) {
    const auto& c = GetParam();
    auto executor = std::make_shared<settingstest::RecordingExecutor>();
    RawCommandService service(executor);
    const auto data = counting(c.size);
    // For "remainderLast", 45 bytes in parts of 20 give 20, 20 and then the 5 left over.
    service.sendRaw(data, c.split, c.splitNumber);

    const auto commands = executor->commands();
    std::vector<std::size_t> sizes;
    Bytes joined;
    // Every part must be an unpacketized write with no expected answer, no response header or
    // command, and a 5-second timeout; the parts are also concatenated to check that nothing was
    // lost.
    for (const auto& command : commands) {
        sizes.push_back(command.data.size());
        joined.insert(joined.end(), command.data.begin(), command.data.end());
        EXPECT_FALSE(command.requiresPacketizing);
        EXPECT_FALSE(command.expectsResponse);
        EXPECT_FALSE(command.expectedResponseHeader);
        EXPECT_FALSE(command.expectedResponseCommand);
        EXPECT_EQ(command.timeout, 5.0);
    }
    EXPECT_EQ(sizes, c.writes);
    EXPECT_EQ(joined, data) << "nothing added, nothing reordered";
    EXPECT_TRUE(executor->rawWrites().empty()) << "everything goes through the command queue";
}

// A split number of zero or below falls back to one whole write, as does split=false, and empty
// data still yields one zero-length command rather than none.
INSTANTIATE_TEST_SUITE_P(Cases, RawCommandSplit,
                         ::testing::Values(SplitCase{"remainderLast", 45, true, 20, {20, 20, 5}},
                                           SplitCase{"exactMultiple", 40, true, 20, {20, 20}},
                                           SplitCase{"exactlyOnePart", 20, true, 20, {20}},
                                           SplitCase{"oneByteParts", 3, true, 1, {1, 1, 1}},
                                           SplitCase{"zeroSplitNumber", 45, true, 0, {45}},
                                           SplitCase{"negativeSplitNumber", 45, true, -3, {45}},
                                           SplitCase{"noSplitAsked", 45, false, 20, {45}},
                                           SplitCase{"emptyData", 0, true, 20, {0}},
                                           SplitCase{"longWholeWrite", 300, false, 0, {300}}),
                         [](const auto& info) { return std::string(info.param.name); });

// failAt(1) makes the second command fail, so 45 bytes in parts of 20 would need three writes but
// only two are recorded and the call throws that error.
TEST(RawCommandService, AFailedPartEndsTheCallWithItsErrorAndSendsNoMore) {
    auto executor = std::make_shared<settingstest::RecordingExecutor>();
    executor->failAt(1, QZBLEError::disconnectedDuringCommand());
    RawCommandService service(executor);
    EXPECT_EQ(settingstest::errorOf([&] { service.sendRawBytes(counting(45), true, 20); }),
              QZBLEError::disconnectedDuringCommand());
    EXPECT_EQ(executor->commands().size(), 2u) << "the third part is never sent";
}

}  // namespace
}  // namespace qzble
