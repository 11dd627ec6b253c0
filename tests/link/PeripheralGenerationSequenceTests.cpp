/*
 * Checks two small state machines. PeripheralGenerationSequence hands out increasing numbers for
 * each peripheral. CoreBluetoothScanRequestState maps a central state to a scan decision, either
 * when a scan is requested or when the state changes later.
 */
#include <gtest/gtest.h>

#include "qzble/link/CoreBluetoothScanRequestState.hpp"
#include "qzble/link/PeripheralGenerationSequence.hpp"

namespace qzble {
namespace {

TEST(PeripheralGenerationSequenceTest, StrictlyIncreasingPerPeripheralWithFloor) {
    PeripheralGenerationSequence sequence;
    const UUID a = UUID::random();
    const UUID b = UUID::random();
    // Each call returns the larger of the last value plus one and the floor, and the first call
    // returns the floor, 0 by default. For b this gives 7, then 8, then max(9, 3) = 9.
    EXPECT_EQ(sequence.next(a), 0u);
    EXPECT_EQ(sequence.next(a), 1u);
    EXPECT_EQ(sequence.next(b, 7), 7u);
    EXPECT_EQ(sequence.next(b), 8u);
    EXPECT_EQ(sequence.next(b, 3), 9u) << "a floor below the stored value is ignored";
    EXPECT_EQ(sequence.next(a, 2), 2u);
    EXPECT_EQ(sequence.next(a, 2), 3u) << "a repeated floor never repeats a generation";
}

TEST(CoreBluetoothScanRequestStateTest, DecisionsByCentralState) {
    using Decision = CoreBluetoothScanRequestState::Decision;
    struct Case {
        std::int64_t centralState;
        Decision decision;
        bool isPending;
        bool hasStarted;
    };
    // Both entry points share this table. States 0 and 1 keep the request pending, 5 starts it,
    // and 3 is a permission refusal; every other value is unavailable. Only start sets hasStarted.
    const Case cases[] = {
        {0, Decision::wait, true, false},         {1, Decision::wait, true, false},
        {2, Decision::unavailable, false, false}, {3, Decision::permissionDenied, false, false},
        {4, Decision::unavailable, false, false}, {5, Decision::start, true, true},
        {9, Decision::unavailable, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.centralState);
        CoreBluetoothScanRequestState requested;
        requested.hasStarted = true;  // left over from an earlier scan
        EXPECT_EQ(requested.request(c.centralState), c.decision);
        EXPECT_EQ(requested.isPending, c.isPending);
        EXPECT_EQ(requested.hasStarted, c.hasStarted);

        CoreBluetoothScanRequestState waiting;
        // A request in state 0 leaves the scan waiting, so the later update decides the outcome.
        waiting.request(0);
        EXPECT_EQ(waiting.stateDidUpdate(c.centralState), c.decision);
        EXPECT_EQ(waiting.isPending, c.isPending);
        EXPECT_EQ(waiting.hasStarted, c.hasStarted);
    }
}

}  // namespace
}  // namespace qzble
