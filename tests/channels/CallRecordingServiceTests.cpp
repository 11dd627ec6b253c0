/*
 * Runs QZCallRecordingService end to end on a real raw-data hub, file-trans channel and audio
 * stream service. A scripted file-trans handler and a recording executor observe what the device
 * is sent. Each test begins an Opus operation, reads its event stream (Preparing and Ready first,
 * then Started, Frame and one Terminal), and publishes raw frames into the hub. It then checks the
 * terminal, the replies written through the channel, the record-status frames sent through the
 * executor and the order of handler calls. expectIdle confirms that each path, clean or failed,
 * gives back the lease, the call-recording ownership and the hub subscription.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channels/AudioTestSupport.hpp"
#include "common/Eventually.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Sleep.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/channels/audio/DeviceAudioStreamOwnershipRouter.hpp"
#include "qzble/channels/audio/DeviceAudioStreamService.hpp"
#include "qzble/channels/callrecording/QZCallRecordingService.hpp"
#include "qzble/channels/filetrans/FileTransChannelCoordinator.hpp"
#include "qzble/channels/filetrans/FileTransChannelService.hpp"
#include "qzble/link/QZRawDataHub.hpp"

namespace qzble {
namespace {

using audiotest::control;
using audiotest::data;
using audiotest::header;
using audiotest::kRecordClose;
using audiotest::kRecordOpen;
using channeltest::Step;
using Event = QZCallRecordingOpusEvent;
using Terminal = QZCallRecordingOpusTerminal;
using Failure = QZCallRecordingOpusFailure;
using Frames = std::vector<Bytes>;
using namespace std::chrono_literals;

using testing::eventually;

// One session's worth of collaborators on a real hub and a real file-trans channel, with the
// stream-start timer on the manual clock.
struct Recorder {
    // Tests drive the service's time by hand through waitForPending, pendingCount and advance.
    async::ManualClockScope clock;
    std::shared_ptr<QZRawDataHub> hub = std::make_shared<QZRawDataHub>(0);
    std::shared_ptr<channeltest::ScriptedFileTransHandler> handler =
        std::make_shared<channeltest::ScriptedFileTransHandler>();
    std::shared_ptr<FileTransChannelService> fileTrans =
        std::make_shared<FileTransChannelService>(handler, true);
    std::shared_ptr<audiotest::RecordingExecutor> executor = std::make_shared<audiotest::RecordingExecutor>();
    std::shared_ptr<DeviceAudioStreamOwnershipRouter> router =
        std::make_shared<DeviceAudioStreamOwnershipRouter>();
    std::shared_ptr<DeviceAudioStreamService> audio = std::make_shared<DeviceAudioStreamService>(
        [hub = hub] { return hub->makeStream(); }, fileTrans, executor, router);
    // Declared last because its initializer reads hub, fileTrans, audio and router; members
    // initialize in declaration order, so moving it up would hand it null pointers. The sleep
    // callback converts seconds to nanoseconds for async::sleepFor.
    std::shared_ptr<QZCallRecordingService> service =
        std::make_shared<QZCallRecordingService>(subscribe(), fileTrans, audio, router, [](double seconds) {
            async::sleepFor(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
        });

    // Lets any write that a test scripted to block return, so teardown does not wait on it.
    ~Recorder() { handler->releaseBlocked(); }

    // Each subscription request goes straight to the shared hub with the caller's capacity, filter
    // and drop notice; the copied shared_ptr keeps the hub alive while the factory is held.
    QZCallRecordingService::RawDataStream subscribe() const {
        return [hub = hub](std::int64_t capacity, QZRawDataHub::Filter filter,
                           QZRawDataHub::DropNotice onDropped) {
            return hub->subscribe(capacity, std::move(filter), std::move(onDropped));
        };
    }
    void publish(const Frames& frames) {
        for (const auto& frame : frames) hub->publish(frame);
    }
    /// Nothing left held: no lease, no owner, no subscriber, no running operation.
    void expectIdle() {
        // The lease can be returned after the terminal is already visible, so its count is polled,
        // while the owner and subscriber count are checked at once.
        EXPECT_TRUE(eventually([&] { return fileTrans->coordinator()->leaseCount() == 0; }));
        EXPECT_EQ(router->callRecordingOwner(), std::nullopt);
        EXPECT_EQ(hub->subscriberCount(), 0u);
    }
};

/// Reads events until one satisfies `stop` (included).
template <class Stop>
std::vector<Event> readUntil(QZCallRecordingOpusEventStream::AsyncIterator& iterator, Stop stop) {
    std::vector<Event> out;
    // The loop ends when the stream ends, so a stop event that never comes gives a short vector
    // instead of a hang.
    while (auto event = iterator.next()) {
        out.push_back(*event);
        if (stop(*event)) break;
    }
    return out;
}
std::vector<Event> readThroughReady(QZCallRecordingOpusEventStream::AsyncIterator& iterator) {
    return readUntil(iterator,
                     [](const Event& e) { return e.is<Event::Ready>() || e.is<Event::Terminal>(); });
}
std::vector<Event> readAll(QZCallRecordingOpusEventStream::AsyncIterator& iterator) {
    return readUntil(iterator, [](const Event&) { return false; });
}

// Tests read both events before publishing frames, so the run is listening when frames arrive.
const std::vector<Event> kPreparedAndReady{Event{Event::Preparing{}}, Event{Event::Ready{}}};

TEST(CallRecordingService, RecordsAStreamToItsCleanEndAndGivesEverythingBack) {
    Recorder r;
    auto operation = r.service->beginOpusStream(16, 5.0);
    auto events = operation.events().makeAsyncIterator();
    ASSERT_EQ(readThroughReady(events), kPreparedAndReady);
    EXPECT_EQ(r.router->callRecordingOwner().has_value(), true);
    // Stream 3 has type 0x01 and is filtered out; stream 7 has type 0x10 and is recorded, its 200
    // bytes cut into frames of 80, 80 and 40.
    r.publish({header(3, 0x01, 80, 0), data(3, 0, 0, 10),  // an assistant stream: not ours
               header(7, 0x10, 80, 0x1234), data(7, 0, 0, 200), Bytes{0xA4, 0, 0, 0, 7, 0, 3, 0x01}});
    const auto seen = readAll(events);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], (Event{Event::Started{QZCallRecordingOpusStreamInfo{7, 80, 0x1234}}}));
    for (std::uint16_t i = 0; i < 3; ++i) {
        const auto* frame = seen[1 + i].get_if<Event::Frame>();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->frame.sequence, i);
        EXPECT_EQ(frame->frame.opusData.size(), i < 2 ? 80u : 40u);
    }
    EXPECT_EQ(seen[4], Event{Event::Terminal{Terminal::ended()}});
    EXPECT_EQ(operation.awaitTerminal(), Terminal::ended());
    // The header is answered with 0x01 and the last packet with 0x02, each at split number 0.
    EXPECT_EQ(r.handler->writes(), (Frames{control(7, 0x01), control(7, 0x02)}));
    EXPECT_EQ(r.handler->splitNumbers(), (std::vector<std::int64_t>{0, 0}));
    // Record status opens before the stream and closes after the clean end.
    EXPECT_EQ(r.executor->frames(), (Frames{kRecordOpen, kRecordClose}));
    EXPECT_EQ(r.handler->calls(), (std::vector<std::string>{"enable", "write", "write", "disable"}));
    r.expectIdle();
}

TEST(CallRecordingService, BadArgumentsFinishAtOnceWithoutTouchingAnything) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t capacity;
        double timeout;
        Failure failure;
    };
    // Capacity must be positive, and so must the timeout once converted to milliseconds; the
    // failure reports the converted value, saturated for infinities and NaN.
    const std::vector<Case> cases{
        {0, 5.0, {Failure::InvalidBufferCapacity{0}}},
        {-3, 5.0, {Failure::InvalidBufferCapacity{-3}}},
        {4, 0.0, {Failure::InvalidStreamStartTimeout{0}}},
        {4, -1.0, {Failure::InvalidStreamStartTimeout{-1000}}},
        {4, std::numeric_limits<double>::infinity(), {Failure::InvalidStreamStartTimeout{kMax}}},
        {4, -std::numeric_limits<double>::infinity(), {Failure::InvalidStreamStartTimeout{kMin}}},
        {4, std::nan(""), {Failure::InvalidStreamStartTimeout{kMax}}},
        {4, 18446744073.709553, {Failure::InvalidStreamStartTimeout{kMax}}},
    };
    Recorder r;
    for (const auto& c : cases) {
        auto operation = r.service->beginOpusStream(c.capacity, c.timeout);
        const auto expected = Terminal::failed(c.failure);
        auto events = operation.events().makeAsyncIterator();
        EXPECT_EQ(readAll(events), std::vector<Event>{Event{Event::Terminal{expected}}})
            << describe(expected);
        EXPECT_EQ(operation.awaitTerminal(), expected);
    }
    // Rejection happens before any executor command or channel call.
    EXPECT_TRUE(r.executor->commands().empty());
    EXPECT_TRUE(r.handler->calls().empty());
    r.expectIdle();
}

// Seconds become milliseconds rounded half away from zero: 0.0015 s is 1.5 ms, giving 2 and -2.
// Values beyond the int64 range clamp to its limits.
TEST(CallRecordingService, TimeoutConversionRoundsHalvesAwayFromZeroAndSaturates) {
    EXPECT_EQ(QZCallRecordingService::timeoutMillis(1.5), 1500);
    EXPECT_EQ(QZCallRecordingService::timeoutMillis(0.0015), 2);
    EXPECT_EQ(QZCallRecordingService::timeoutMillis(-0.0015), -2);
    EXPECT_EQ(QZCallRecordingService::timeoutMillis(1e17), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(QZCallRecordingService::timeoutMillis(-1e17), std::numeric_limits<std::int64_t>::min());
}

TEST(CallRecordingService, OneOperationAtATime) {
    Recorder r;
    auto first = r.service->beginOpusStream(8, 5.0);
    auto events = first.events().makeAsyncIterator();
    ASSERT_EQ(readThroughReady(events), kPreparedAndReady);
    // A second request while one runs fails Busy at once and leaves the first untouched.
    EXPECT_EQ(r.service->beginOpusStream(8, 5.0).awaitTerminal(), Terminal::failed({Failure::Busy{}}));
    EXPECT_EQ(first.controller()->selectedTerminal(), std::nullopt);
    first.cancel();
    EXPECT_EQ(first.awaitTerminal(), Terminal::cancelled());
    r.expectIdle();

    // Another owner of the call-recording streams makes the service busy too.
    auto foreign = r.router->acquireCallRecordingOwnership();
    EXPECT_EQ(r.service->beginOpusStream(8, 5.0).awaitTerminal(), Terminal::failed({Failure::Busy{}}));
    foreign->release();

    // As soon as a terminal is seen, the next operation may begin.
    for (int i = 0; i < 5; ++i) {
        auto operation = r.service->beginOpusStream(8, 5.0);
        operation.cancel();
        EXPECT_EQ(operation.awaitTerminal(), Terminal::cancelled()) << i;
    }
    r.expectIdle();
}

TEST(CallRecordingService, DisconnectMidStreamStopsDeviceTrafficAndKeepsTheChannel) {
    Recorder r;
    auto operation = r.service->beginOpusStream(8, 5.0);
    auto events = operation.events().makeAsyncIterator();
    ASSERT_EQ(readThroughReady(events), kPreparedAndReady);
    r.publish({header(9, 0x10, 4, 0), data(9, 0, 0, 4)});
    ASSERT_EQ(readUntil(events, [](const Event& e) { return e.is<Event::Frame>(); }).size(), 2u);
    // A disconnect ends the run as disconnected. It sends neither the record-status close nor a
    // stream-failed reply, and it leaves the channel enabled.
    r.service->handleSessionDisconnected();
    EXPECT_EQ(operation.awaitTerminal(), Terminal::disconnected());
    EXPECT_EQ(readAll(events), std::vector<Event>{Event{Event::Terminal{Terminal::disconnected()}}});
    EXPECT_EQ(r.handler->writes(), Frames{control(9, 0x01)});
    EXPECT_EQ(r.executor->frames(), Frames{kRecordOpen});
    EXPECT_EQ(r.handler->calls(), (std::vector<std::string>{"enable", "write"}));  // left on
    r.expectIdle();
    // Once disconnected, the service ends new operations as disconnected immediately.
    EXPECT_EQ(r.service->beginOpusStream(8, 5.0).awaitTerminal(), Terminal::disconnected());
}

TEST(CallRecordingService, EndOfTheSessionFramesEndsAsDisconnected) {
    Recorder r;
    auto operation = r.service->beginOpusStream(8, 5.0);
    auto events = operation.events().makeAsyncIterator();
    ASSERT_EQ(readThroughReady(events), kPreparedAndReady);
    // Finishing the hub ends the subscription, which the run treats as a disconnect, so no
    // record-status close is sent.
    r.hub->finish();
    EXPECT_EQ(operation.awaitTerminal(), Terminal::disconnected());
    EXPECT_EQ(r.executor->frames(), Frames{kRecordOpen});
    r.expectIdle();
}

TEST(CallRecordingService, DeviceThatNeverStartsTimesOutAndTheRecordStatusCloses) {
    Recorder r;
    auto operation = r.service->beginOpusStream(8, 1.5);
    auto events = operation.events().makeAsyncIterator();
    ASSERT_EQ(readThroughReady(events), kPreparedAndReady);
    // Wait until the start timer is registered, otherwise advancing the clock could fire nothing.
    ASSERT_TRUE(r.clock->waitForPending(1));
    // 1.5 s becomes a 1500 ms timer: at 1499 ms no terminal is selected, and one more millisecond
    // fires it.
    r.clock->advance(1499ms);
    EXPECT_EQ(operation.controller()->selectedTerminal(), std::nullopt);
    r.clock->advance(1ms);
    const auto timedOut = Terminal::failed({Failure::StreamStartTimedOut{1500}});
    EXPECT_EQ(operation.awaitTerminal(), timedOut);
    EXPECT_EQ(readAll(events), std::vector<Event>{Event{Event::Terminal{timedOut}}});
    // The record status is closed even on timeout; no reply was written because no header arrived.
    EXPECT_EQ(r.executor->frames(), (Frames{kRecordOpen, kRecordClose}));
    EXPECT_TRUE(r.handler->writes().empty());
    r.expectIdle();
}

TEST(CallRecordingService, ValidStartStopsTheStartTimer) {
    Recorder r;
    auto operation = r.service->beginOpusStream(8, 1.5);
    auto events = operation.events().makeAsyncIterator();
    ASSERT_EQ(readThroughReady(events), kPreparedAndReady);
    r.publish({header(9, 0x10, 4, 0)});
    ASSERT_EQ(readUntil(events, [](const Event& e) { return e.is<Event::Started>(); }).size(), 1u);
    // The valid header cancels the pending start timer, so nothing times out even ten seconds
    // later.
    ASSERT_TRUE(eventually([&] { return r.clock->pendingCount() == 0; }));
    r.clock->advance(10s);
    EXPECT_EQ(operation.controller()->selectedTerminal(), std::nullopt);
    operation.cancel();
    EXPECT_EQ(operation.awaitTerminal(), Terminal::cancelled());
}

TEST(CallRecordingService, CancelledConsumerCancelsTheOperationAndClosesTheRecordStatus) {
    Recorder r;
    auto operation = r.service->beginOpusStream(8, 5.0);
    async::Continuation<void> readied;
    // readied is resumed after Ready, so the task is cancelled while it waits for further events,
    // not during setup.
    async::Task<void> consumer([operation, readied] {
        auto events = operation.events().makeAsyncIterator();
        readThroughReady(events);
        readied.resume();
        readAll(events);
    });
    readied.wait();
    // Cancelling the consuming task cancels the operation itself.
    consumer.cancel();
    consumer.wait();
    EXPECT_EQ(operation.awaitTerminal(), Terminal::cancelled());
    EXPECT_EQ(r.executor->frames(), (Frames{kRecordOpen, kRecordClose}));
    EXPECT_TRUE(r.handler->writes().empty());
    r.expectIdle();
}

TEST(CallRecordingService, CancelRightAfterBeginYieldsOnlyTheTerminal) {
    Recorder r;
    auto operation = r.service->beginOpusStream(8, 5.0);
    // Cancelled this early, the stream carries only the terminal, with no Preparing or Ready.
    operation.cancel();
    EXPECT_EQ(operation.awaitTerminal(), Terminal::cancelled());
    auto events = operation.events().makeAsyncIterator();
    EXPECT_EQ(readAll(events), std::vector<Event>{Event{Event::Terminal{Terminal::cancelled()}}});
    r.expectIdle();
}

TEST(CallRecordingService, SlowConsumerEndsWithOverflowAndTheDeviceIsToldTheStreamFailed) {
    Recorder r;
    auto operation = r.service->beginOpusStream(2, 5.0);
    auto events = operation.events().makeAsyncIterator();
    ASSERT_EQ(readThroughReady(events), kPreparedAndReady);
    r.publish({header(4, 0x10, 1, 3), data(4, 0, 0, 3)});  // three one-byte frames, room for two
    const auto overflow = Terminal::failed({Failure::BackpressureOverflow{2}});
    EXPECT_EQ(operation.awaitTerminal(), overflow);
    // Only the terminal reaches the reader; the queued Started and Frame events are not delivered
    // after an overflow.
    EXPECT_EQ(readAll(events), std::vector<Event>{Event{Event::Terminal{overflow}}});
    // After the 0x01 header reply, the device is sent 0x05 for the failed stream, and then record
    // status closes.
    EXPECT_EQ(r.handler->writes(), (Frames{control(4, 0x01), control(4, 0x05)}));
    EXPECT_EQ(r.executor->frames(), (Frames{kRecordOpen, kRecordClose}));
    r.expectIdle();
}

TEST(CallRecordingService, RunThatFallsBehindTheHubEndsWithOverflow) {
    Recorder r;
    auto operation = r.service->beginOpusStream(2, 5.0);
    auto events = operation.events().makeAsyncIterator();
    ASSERT_EQ(readThroughReady(events), kPreparedAndReady);
    r.handler->script("write", Step::blocks);  // the run hangs in its first reply
    r.publish({header(4, 0x10, 1, 0)});
    // Two calls: the enable at setup and the blocked header reply.
    ASSERT_TRUE(r.handler->waitForCalls(2));
    r.publish({data(4, 0, 0, 1), data(4, 1, 0, 1), data(4, 2, 0, 1), data(4, 3, 0, 1)});  // room for three
    const auto overflow = Terminal::failed({Failure::BackpressureOverflow{2}});
    // The overflow is selected while the run is still blocked in its reply, so it does not depend
    // on the run reading those packets.
    EXPECT_EQ(operation.controller()->selectedTerminal(), overflow);
    // Once released, the run still sends 0x05 to tell the device the stream failed.
    r.handler->releaseBlocked();
    EXPECT_EQ(operation.awaitTerminal(), overflow);
    EXPECT_EQ(r.handler->writes(), (Frames{control(4, 0x01), control(4, 0x05)}));
    r.expectIdle();
}

TEST(CallRecordingService, FailuresOfTheRecordStatusWrites) {
    {
        Recorder r;
        // A close that fails after a clean end turns the result into a recordStatusClose write
        // failure.
        r.executor->failOnce(kRecordClose);
        auto operation = r.service->beginOpusStream(8, 5.0);
        r.publish({header(1, 0x10, 8, 0), data(1, 0, 1, 0)});
        EXPECT_EQ(operation.awaitTerminal(),
                  Terminal::failed({Failure::WriteFailed{QZCallRecordingOpusWriteStage::recordStatusClose,
                                                         std::string("host handler failed")}}));
        r.expectIdle();
    }
    {
        Recorder r;
        r.executor->failOnce(kRecordClose);
        auto operation = r.service->beginOpusStream(8, 5.0);
        r.publish({header(1, 0x10, 8, 0), data(1, 0, 3, 0)});
        // When the device already failed the stream, a failing close does not replace that
        // failure.
        EXPECT_EQ(operation.awaitTerminal(), Terminal::failed({Failure::DeviceStreamFailed{3}}));
    }
    {
        Recorder r;
        // When the open fails, no close is sent and the channel that was enabled is disabled
        // again.
        r.executor->failOnce(kRecordOpen);
        auto operation = r.service->beginOpusStream(8, 5.0);
        EXPECT_EQ(operation.awaitTerminal(),
                  Terminal::failed({Failure::WriteFailed{QZCallRecordingOpusWriteStage::recordStatusOpen,
                                                         std::string("host handler failed")}}));
        EXPECT_EQ(r.executor->frames(), Frames{kRecordOpen});  // no close for what never opened
        EXPECT_EQ(r.handler->calls(), (std::vector<std::string>{"enable", "disable"}));
        r.expectIdle();
    }
}

TEST(CallRecordingService, LeaseThatCannotBeTakenFailsTheSetup) {
    Recorder r;
    // Enabling the channel fails, so the run ends with NotifySetupFailed before any record-status
    // command.
    r.handler->script("enable", Step::fails);
    auto operation = r.service->beginOpusStream(8, 5.0);
    const auto terminal = operation.awaitTerminal();
    ASSERT_NE(terminal.failure(), nullptr);
    EXPECT_TRUE(terminal.failure()->is<Failure::NotifySetupFailed>()) << describe(terminal);
    EXPECT_TRUE(r.executor->commands().empty());
    r.expectIdle();
}

TEST(CallRecordingService, RunThatCannotStartStillFinishesAndGivesEverythingBack) {
    Recorder r;
    auto controller = QZCallRecordingOperationController::make(4);
    auto router = std::make_shared<QZCallRecordingRawRouter>();
    // A run's inputs built by hand: a hub subscription of capacity 5 filtered through a raw
    // router, that router, and the call-recording ownership taken from the shared ownership
    // router.
    QZCallRecordingService::RunInputs inputs{
        r.hub->subscribe(
            5, [router](const Bytes& frame) { return router->accepts(frame); }, [] {}),
        router, r.router->acquireCallRecordingOwnership(), 5.0, 5000};
    ASSERT_EQ(r.hub->subscriberCount(), 1u);
    // The service is destroyed at the end of this block, so gone has expired by the time the run
    // starts.
    std::weak_ptr<QZCallRecordingService> gone;
    {
        auto dropped = std::make_shared<QZCallRecordingService>(r.subscribe(), r.fileTrans, r.audio, r.router,
                                                                [](double) {});
        gone = dropped;
    }
    // With no service left, the run cannot start; it still ends as disconnected and releases the
    // subscription and ownership it was given, as expectIdle checks.
    QZCallRecordingService::startRun(gone, controller, std::move(inputs));
    QZCallRecordingOpusOperation operation(controller);
    EXPECT_EQ(operation.awaitTerminal(), Terminal::disconnected());
    auto events = operation.events().makeAsyncIterator();
    EXPECT_EQ(readAll(events), std::vector<Event>{Event{Event::Terminal{Terminal::disconnected()}}});
    EXPECT_TRUE(r.executor->commands().empty());
    r.expectIdle();
}

}  // namespace
}  // namespace qzble
