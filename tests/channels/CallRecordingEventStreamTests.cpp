/*
 * Tests the call-recording operation. QZCallRecordingEventStorage queues events for a single
 * reader, counts only frames against its capacity and refuses frames once full.
 * QZCallRecordingOperationController feeds it through emit() and finish(), keeps the first
 * terminal selected and cancels its run task when a terminal is requested.
 * QZCallRecordingOpusOperation wraps the controller for consumers: events() gives the stream and
 * awaitTerminal() blocks until the terminal is published. Later selections, finishes and cancels
 * leave an earlier terminal in place, and a stream-start timer selects a time-out unless a valid
 * start comes first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "common/Eventually.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Sleep.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/channels/callrecording/QZCallRecordingOperationController.hpp"

namespace qzble {
namespace {

using Event = QZCallRecordingOpusEvent;
using Terminal = QZCallRecordingOpusTerminal;
using Failure = QZCallRecordingOpusFailure;
using namespace std::chrono_literals;

// Stream 1 with a single payload byte, the low byte of the sequence, so two frame events built
// from sequences below 256 compare equal exactly when their sequences match.
Event frameEvent(std::uint16_t sequence) {
    return Event{
        Event::Frame{QZCallRecordingOpusFrame{1, sequence, Bytes{static_cast<std::uint8_t>(sequence)}}}};
}
Event terminalEvent(Terminal terminal) {
    return Event{Event::Terminal{std::move(terminal)}};
}

// Reads until next() yields nothing, which happens after the terminal event.
std::vector<Event> drain(QZCallRecordingOpusEventStream::AsyncIterator& iterator) {
    std::vector<Event> out;
    while (auto event = iterator.next()) out.push_back(*event);
    return out;
}

using testing::eventually;

TEST(CallRecordingEventStorage, LaggingConsumerLosesQueuedFramesToTheOverflowTerminal) {
    auto controller = QZCallRecordingOperationController::make(2);
    EXPECT_TRUE(controller->emit(Event{Event::Ready{}}));
    EXPECT_TRUE(controller->emit(frameEvent(0)));
    EXPECT_TRUE(controller->emit(frameEvent(1)));
    // Capacity 2 is used up by frames 0 and 1, since Ready did not count, so the third frame is
    // refused.
    EXPECT_FALSE(controller->emit(frameEvent(2)));
    // Only frames count against the capacity.
    EXPECT_TRUE(controller->emit(Event{Event::Started{}}));
    const auto overflow = Terminal::failed({Failure::BackpressureOverflow{2}});
    // Finishing with the overflow terminal discards everything still queued, so the reader gets
    // the terminal alone.
    controller->finish(overflow);
    auto iterator = QZCallRecordingOpusEventStream(controller->storage()).makeAsyncIterator();
    EXPECT_EQ(drain(iterator), std::vector<Event>{terminalEvent(overflow)});
    EXPECT_EQ(iterator.next(), std::nullopt);
}

TEST(CallRecordingEventStorage, CleanEndDeliversQueuedFramesBeforeTheTerminal) {
    auto controller = QZCallRecordingOperationController::make(3);
    for (std::uint16_t i = 0; i < 3; ++i) ASSERT_TRUE(controller->emit(frameEvent(i)));
    controller->finish(Terminal::ended());
    controller->finish(Terminal::cancelled());  // a second finish changes nothing
    QZCallRecordingOpusOperation operation(controller);
    auto iterator = operation.events().makeAsyncIterator();
    // All three queued frames come before the clean end, unlike in the overflow case above.
    EXPECT_EQ(drain(iterator), (std::vector<Event>{frameEvent(0), frameEvent(1), frameEvent(2),
                                                   terminalEvent(Terminal::ended())}));
    EXPECT_EQ(iterator.next(), std::nullopt);
    EXPECT_EQ(operation.awaitTerminal(), Terminal::ended());
}

TEST(CallRecordingEventStorage, OnlyTheFirstIteratorReads) {
    auto controller = QZCallRecordingOperationController::make(4);
    QZCallRecordingOpusOperation operation(controller);
    auto first = operation.events().makeAsyncIterator();
    const auto stream = operation.events();
    auto second = stream.makeAsyncIterator();
    auto third = stream.makeAsyncIterator();
    controller->emit(frameEvent(0));
    controller->finish(Terminal::ended());
    // Only the first iterator made reads. Later ones, even those made from another copy of the
    // stream, end at once with nothing.
    EXPECT_EQ(second.next(), std::nullopt);
    EXPECT_EQ(third.next(), std::nullopt);
    EXPECT_EQ(drain(first), (std::vector<Event>{frameEvent(0), terminalEvent(Terminal::ended())}));
}

TEST(CallRecordingEventStorage, ZeroCapacityHoldsOneFrame) {
    QZCallRecordingEventStorage storage(0);
    // A capacity of 0 is raised to 1, so one frame fits and the second is refused.
    EXPECT_EQ(storage.frameCapacity(), 1);
    EXPECT_TRUE(storage.yield(frameEvent(0)));
    EXPECT_FALSE(storage.yield(frameEvent(1)));
}

TEST(CallRecordingEventStorage, WaitingConsumerTakesFramesDirectlyAndIsNotCounted) {
    auto controller = QZCallRecordingOperationController::make(1);
    QZCallRecordingOpusOperation operation(controller);
    async::Task<std::vector<Event>> consumer([operation] {
        auto iterator = operation.events().makeAsyncIterator();
        return drain(iterator);
    });
    // Each frame either meets the waiting consumer or fits the one queued slot; refusals retry.
    for (std::uint16_t i = 0; i < 50; ++i) {
        ASSERT_TRUE(eventually([&] { return controller->emit(frameEvent(i)); }));
    }
    controller->finish(Terminal::ended());
    const auto events = consumer.value();
    // The 50 frames plus the terminal arrive in emit order, and none is lost to a refusal.
    ASSERT_EQ(events.size(), 51u);
    for (std::uint16_t i = 0; i < 50; ++i) EXPECT_EQ(events[i], frameEvent(i));
}

TEST(CallRecordingEventStorage, CancellingTheWaitingConsumerCancelsTheOperation) {
    auto controller = QZCallRecordingOperationController::make(4);
    QZCallRecordingOpusOperation operation(controller);
    std::atomic<bool> returnedNothing{false};
    async::Task<void> consumer([operation, &returnedNothing] {
        auto iterator = operation.events().makeAsyncIterator();
        returnedNothing = !iterator.next().has_value();
        // Cancelled for good: later reads end at once as well.
        returnedNothing = returnedNothing && !iterator.next().has_value();
    });
    // Parked or about to park: either way its cancellation must end the read.
    consumer.cancel();
    consumer.wait();
    EXPECT_TRUE(returnedNothing);
    // Cancelling the parked reader selects the cancelled terminal, so the finish(ended) below
    // cannot replace it.
    EXPECT_EQ(controller->selectedTerminal(), Terminal::cancelled());
    EXPECT_TRUE(controller->emit(frameEvent(0)));  // dropped, not refused
    controller->finish(Terminal::ended());
    EXPECT_EQ(operation.awaitTerminal(), Terminal::cancelled());
}

TEST(CallRecordingEventStorage, ConsumerCancellationAfterAnotherSelectionKeepsThatTerminal) {
    auto controller = QZCallRecordingOperationController::make(4);
    controller->selectTerminal(Terminal::disconnected());
    // The disconnected selection comes first, so both the consumer's cancellation and the later
    // finish keep it.
    controller->storage()->cancelConsumer();
    controller->finish(Terminal::ended());
    EXPECT_EQ(QZCallRecordingOpusOperation(controller).awaitTerminal(), Terminal::disconnected());
}

TEST(CallRecordingOperationController, FirstSelectionWinsAndLaterRequestsLeaveTheRunAlone) {
    auto controller = QZCallRecordingOperationController::make(4);
    async::Continuation<void> release;
    async::Task<void> run([release] { release.wait(); });
    controller->setTask(run);
    controller->selectTerminal(Terminal::ended());
    // A request made after a selection neither changes the terminal nor cancels the run.
    controller->requestTerminal(Terminal::cancelled());
    EXPECT_FALSE(run.isCancelled());
    // Once a terminal is selected, a valid stream start is refused.
    EXPECT_FALSE(controller->markValidStreamStart());
    controller->finish(Terminal::disconnected());
    // finish(disconnected) publishes the earlier selection, ended.
    EXPECT_EQ(controller->publishedTerminal(), Terminal::ended());
    release.resume();
    run.wait();
}

TEST(CallRecordingOperationController, RequestCancelsTheRunAndSetTaskAfterASelectionCancelsAtOnce) {
    auto controller = QZCallRecordingOperationController::make(4);
    async::Continuation<void> release;
    async::Task<void> run([release] { release.wait(); });
    controller->setTask(run);
    controller->requestTerminal(Terminal::cancelled());
    // With no terminal selected yet, the request cancels the task that was handed to setTask.
    EXPECT_TRUE(run.isCancelled());

    auto late = QZCallRecordingOperationController::make(4);
    late->requestTerminal(Terminal::cancelled());
    async::Task<void> lateRun([release] { release.wait(); });
    // The request came before any task existed, so setTask cancels the task as it is handed over.
    late->setTask(lateRun);
    EXPECT_TRUE(lateRun.isCancelled());
    // Both bodies wait on the same release, so one resume lets both tasks end.
    release.resume();
}

TEST(CallRecordingOperationController, ValidStreamStartIsAcceptedOnce) {
    auto controller = QZCallRecordingOperationController::make(4);
    EXPECT_TRUE(controller->markValidStreamStart());
    EXPECT_FALSE(controller->markValidStreamStart());
}

TEST(CallRecordingOperationController, CloseFailureTurnsOnlyACleanEndIntoAFailure) {
    const auto closeFailed = Terminal::failed(
        {Failure::WriteFailed{QZCallRecordingOpusWriteStage::recordStatusClose, std::string("gone")}});
    // Each pair holds the terminal selected before the close failure and the terminal expected
    // after it. Only ended turns into a WriteFailed at recordStatusClose with the message;
    // cancelled and failed stay as they are, and no selection stays none.
    const std::vector<std::pair<std::optional<Terminal>, std::optional<Terminal>>> cases{
        {Terminal::ended(), closeFailed},
        {Terminal::cancelled(), Terminal::cancelled()},
        {Terminal::failed({Failure::DeviceStreamFailed{3}}),
         Terminal::failed({Failure::DeviceStreamFailed{3}})},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [selected, expected] : cases) {
        auto controller = QZCallRecordingOperationController::make(4);
        if (selected) controller->selectTerminal(*selected);
        controller->recordCloseFailure(std::string("gone"));
        EXPECT_EQ(controller->selectedTerminal(), expected);
    }
}

TEST(CallRecordingOperationController, EveryWaiterGetsTheSameTerminalAndLateCancelChangesNothing) {
    auto controller = QZCallRecordingOperationController::make(4);
    QZCallRecordingOpusOperation operation(controller);
    std::vector<async::Task<Terminal>> waiters;
    for (int i = 0; i < 3; ++i) waiters.emplace_back([operation] { return operation.awaitTerminal(); });
    const auto timedOut = Terminal::failed({Failure::StreamStartTimedOut{1500}});
    // The three waiters are blocked in awaitTerminal, or about to be, and finishing wakes each of
    // them with the same terminal.
    controller->finish(timedOut);
    for (const auto& waiter : waiters) EXPECT_EQ(waiter.value(), timedOut);
    operation.cancel();
    EXPECT_EQ(operation.awaitTerminal(), timedOut);
}

TEST(CallRecordingOperationController, StreamStartTimerFiresOnlyWhenItsSleepCompletes) {
    async::ManualClockScope clock;
    // Converts seconds to nanoseconds for sleepFor on the manual clock, so 1.5 becomes
    // 1,500,000,000 ns.
    const auto sleep = [](double seconds) {
        async::sleepFor(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
    };
    auto expiring = QZCallRecordingOperationController::make(4);
    expiring->startStreamStartTimer(1500, sleep, 1.5);
    // Waits until the timer's sleep is registered on the clock, so the advances below cannot come
    // before it.
    ASSERT_TRUE(clock->waitForPending(1));
    // 1499 ms is 1 ms short of 1.5 s, so the sleep has not completed and nothing is selected.
    clock->advance(1499ms);
    EXPECT_EQ(expiring->selectedTerminal(), std::nullopt);
    clock->advance(1ms);
    // The last 1 ms completes the sleep. The selection may land after advance returns, so the
    // check polls for it.
    ASSERT_TRUE(eventually([&] { return expiring->selectedTerminal().has_value(); }));
    EXPECT_EQ(expiring->selectedTerminal(), Terminal::failed({Failure::StreamStartTimedOut{1500}}));

    auto started = QZCallRecordingOperationController::make(4);
    started->startStreamStartTimer(1500, sleep, 1.5);
    ASSERT_TRUE(clock->waitForPending(1));
    EXPECT_TRUE(started->markValidStreamStart());
    // A valid start withdraws the pending sleep from the clock, so advancing 10 s afterwards finds
    // no timer to fire.
    ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 0; }));
    clock->advance(10s);
    EXPECT_EQ(started->selectedTerminal(), std::nullopt);
    started->startStreamStartTimer(1500, sleep, 1.5);  // after a valid start: no timer
    EXPECT_EQ(clock->pendingCount(), 0u);
}

}  // namespace
}  // namespace qzble
