/*
 * Drives one answered and one timed-out command through BLECommandQueueCoordinator, whose last
 * constructor argument admits warnings and above, then checks that only the time-out's warning
 * reached the log callback.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "LinkTestHelpers.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/link/BLECommandQueueCoordinator.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {
namespace {

using namespace std::chrono_literals;
using linktest::hex;

// A host whose logger keeps warnings and errors only: the queue must not even format its debug
// lines, yet still write the warning of a time-out.
TEST(CommandQueueLogging, LevelsTheLoggerDropsAreNeverFormatted) {
    // Manual clock: the 5-second time-out fires only when the test advances it.
    async::ManualClockScope clock;
    auto queue = async::SerialQueue::make("test.logging");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> sent;
    std::vector<std::pair<QZBLELogLevel, std::string>> lines;
    auto coordinator = std::make_shared<BLECommandQueueCoordinator>(
        queue, 300'000'000,
        [&](const BLECommand& command) {
            std::lock_guard lock(mutex);
            sent.push_back(command.data);
            changed.notify_all();
        },
        [&](QZBLELogLevel level, const std::string& text) {
            std::lock_guard lock(mutex);
            lines.emplace_back(level, text);
        },
        [](const UUID&) {}, [](QZBLELogLevel level) { return level >= QZBLELogLevel::warning; });
    // The third field true makes the caller wait for an answer; the last is the time-out in
    // seconds, matched by the 5s advance below.
    const BLECommand battery{hex("AB 00 04 FF 91 80 01"), false, true, std::nullopt, std::nullopt, 5.0};
    // Repeats the header AB and the command byte 0x91 at index 4, so it answers the battery
    // command.
    const Bytes answer = hex("AB 00 05 FF 91 80 01 64");
    auto waitSent = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return sent.size() >= count; });
    };

    // execute blocks until its answer, so it runs on its own task while the test plays the device.
    async::Task<std::optional<Bytes>> answered([&] { return coordinator->execute(battery); });
    ASSERT_TRUE(waitSent(1));
    queue->sync([&] { coordinator->handleNotification(answer); });
    EXPECT_EQ(answered.value(), answer);

    async::Task<std::optional<Bytes>> timedOut([&] { return coordinator->execute(battery); });
    ASSERT_TRUE(waitSent(2));
    // Waits until the time-out task sleeps on the manual clock; advancing before that would leave
    // it asleep and the call would never time out.
    ASSERT_TRUE(clock->waitForPending(1, 10s));
    clock->advance(5s);
    EXPECT_THROW(timedOut.value(), QZBLEError);
    // Lets the queue finish the turn that wrote the time-out line before lines is read.
    queue->sync([] {});

    std::lock_guard lock(mutex);
    // The enqueue, send and match lines of both commands were filtered out; the single survivor is
    // the time-out warning.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, QZBLELogLevel::warning);
    EXPECT_EQ(lines[0].second.rfind("RX timeout cmd=0x91", 0), 0u) << lines[0].second;
}

}  // namespace
}  // namespace qzble
