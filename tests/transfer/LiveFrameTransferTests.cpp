/*
 * Checks the live-frame streaming state and the frame scheduler. Streaming turns on only when both
 * the camera and the transfer are ready, in either order. The scheduler admits a frame only when
 * no transfer is in flight and at least one minimum interval has passed since the last accepted
 * frame. The configuration turns a frame rate into that interval and compares equal only when
 * every field matches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qzble/transfer/LiveFrameTransfer.hpp"

namespace qzble {
namespace {

// Only the call that turns streaming on returns true, and later marks return false. Stopping
// clears just the streaming flag and keeps both readiness flags, so a single further mark restarts
// streaming.
TEST(LiveFrameStreamingStateTests, StreamingStartsOnTheSecondReadinessInEitherOrderAndRestartsAfterStop) {
    LiveFrameStreamingState cameraFirst;
    EXPECT_FALSE(cameraFirst.markCameraReady());
    EXPECT_TRUE(cameraFirst.markTransferReady());
    EXPECT_FALSE(cameraFirst.markTransferReady());  // already streaming
    EXPECT_FALSE(cameraFirst.markCameraReady());
    // The third field is the streaming flag, as the stopped state further down shows.
    EXPECT_EQ(cameraFirst, (LiveFrameStreamingState{true, true, true}));

    LiveFrameStreamingState transferFirst;
    EXPECT_FALSE(transferFirst.markTransferReady());
    EXPECT_FALSE(transferFirst.markTransferReady());  // the camera is still missing
    EXPECT_TRUE(transferFirst.markCameraReady());

    cameraFirst.stopStreaming();
    EXPECT_EQ(cameraFirst, (LiveFrameStreamingState{true, true, false}));
    EXPECT_TRUE(cameraFirst.markCameraReady());
}

// At 10 fps the interval is 0.1 s. The frame at 0.05 is refused even though the transfer
// completed. The frame at 0.1 is accepted. The frame at 5.0 is refused because that transfer is
// still open. At 0.15, 0.15 - 0.1 = 0.05 < 0.1, so it is refused. At 0.25 it is accepted. Refused
// frames never move the last accepted time.
TEST(LiveFrameTransferSchedulerTests, AdmitsAFrameOnlyWhenIdleAndTheIntervalHasPassed) {
    struct Step {
        double time;
        bool completeBefore;
        bool accepted;
    };
    struct Case {
        const char* name;
        double framesPerSecond;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"ten per second",
         10,
         {{0.0, false, true},
          {0.05, true, false},  // completed, but too early
          {0.1, false, true},   // exactly the interval
          {5.0, false, false},  // still in flight, however late
          {0.15, true, false},  // earlier than the last accepted frame
          {0.25, false, true}}},
        {"zero per second: only the first frame", 0, {{0.0, false, true}, {100.0, true, false}}},
        {"negative rate: only the first frame", -5, {{3.0, false, true}, {1e9, true, false}}},
    };
    for (const auto& c : cases) {
        LiveFrameTransferScheduler scheduler(
            LiveFrameTransferConfiguration{c.framesPerSecond, 0.8, 480, 4096, 128});
        // Both start empty or false, so the first frame is admitted at any time, even at a zero or
        // negative rate.
        EXPECT_FALSE(scheduler.lastAcceptedTime) << c.name;
        EXPECT_FALSE(scheduler.isTransferInFlight) << c.name;
        for (const auto& step : c.steps) {
            // Marking completion before the query frees the scheduler. Without it, every later
            // frame stays refused as in flight.
            if (step.completeBefore) scheduler.markTransferComplete();
            EXPECT_EQ(scheduler.shouldAcceptFrame(step.time), step.accepted) << c.name << " at " << step.time;
        }
    }
}

TEST(LiveFrameTransferSchedulerTests, ConfigurationGivesTheIntervalAndComparesEveryField) {
    // 4 fps gives 1/4 = 0.25 s. A rate of zero gives an infinite interval, so no second frame can
    // ever qualify.
    EXPECT_DOUBLE_EQ((LiveFrameTransferConfiguration{4, 0.5, 320, 4096, 128}.minimumFrameInterval()), 0.25);
    EXPECT_TRUE(std::isinf((LiveFrameTransferConfiguration{0, 0.5, 320, 4096, 128}.minimumFrameInterval())));
    const LiveFrameTransferConfiguration a{15, 0.7, 480, 4096, 128};
    EXPECT_EQ(a, (LiveFrameTransferConfiguration{15, 0.7, 480, 4096, 128}));
    // Only the last field differs here, which shows that equality covers it too.
    EXPECT_NE(a, (LiveFrameTransferConfiguration{15, 0.7, 480, 4096, 244}));
}

}  // namespace
}  // namespace qzble
