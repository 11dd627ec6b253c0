/*
 * Tests for AsyncStream and its producer handle. They check ordering, buffering, ending with an
 * error, termination handlers and cancellation, first through blocking next() and range-for, then
 * through timed waits on a manual clock, then through consume() handlers run on a serial queue.
 * Consumers run in Task or std::thread while the test yields, finishes or advances the clock, and
 * Continuations make each side wait for the other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/Continuation.hpp"
#include "qzble/async/Task.hpp"

using namespace qzble::async;

namespace {
// Returns only when the stream ends, so call it after finish() or when a producer will finish.
std::vector<int> drain(AsyncStream<int>& stream) {
    std::vector<int> out;
    for (int v : stream) out.push_back(v);
    return out;
}
}  // namespace

TEST(AsyncStream, DeliversInOrderAndDrainsTheBufferAfterFinish) {
    auto [stream, producer] = AsyncStream<int>::makeStream();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(producer.yield(i), YieldResult::enqueued);
    producer.finish();
    // After finish a yield reports terminated and nothing is added, but the five buffered values
    // can still be read.
    EXPECT_EQ(producer.yield(9), YieldResult::terminated);
    EXPECT_EQ(drain(stream), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(stream.next().has_value()) << "stays ended";
}

TEST(AsyncStream, ErrorIsRethrownOnceAfterTheBufferedValues) {
    auto [stream, producer] = AsyncStream<int>::makeStream();
    producer.yield(1);
    // The buffered 1 comes out first, then the error is thrown exactly once, and after that next()
    // gives a plain end.
    producer.finishThrowing(std::runtime_error("link lost"));
    EXPECT_EQ(stream.next(), 1);
    EXPECT_THROW(stream.next(), std::runtime_error);
    EXPECT_FALSE(stream.next().has_value());
}

TEST(AsyncStream, BufferingPolicies) {
    struct Case {
        BufferingPolicy policy;
        std::vector<YieldResult> results;
        std::vector<int> kept;
    };
    // No consumer is waiting, so the policy alone decides. With newest(2), yielding 2 into [0,1]
    // evicts 0 and yielding 3 evicts 1; both report dropped and [2,3] is left. oldest(2) rejects 2
    // and 3 and keeps [0,1].
    const std::vector<Case> cases = {
        {BufferingPolicy::newest(2),
         {YieldResult::enqueued, YieldResult::enqueued, YieldResult::dropped, YieldResult::dropped},
         {2, 3}},
        {BufferingPolicy::oldest(2),
         {YieldResult::enqueued, YieldResult::enqueued, YieldResult::dropped, YieldResult::dropped},
         {0, 1}},
        {BufferingPolicy::newest(0),
         {YieldResult::dropped, YieldResult::dropped, YieldResult::dropped, YieldResult::dropped},
         {}},
        {BufferingPolicy::unbounded(),
         {YieldResult::enqueued, YieldResult::enqueued, YieldResult::enqueued, YieldResult::enqueued},
         {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        auto [stream, producer] = AsyncStream<int>::makeStream(c.policy);
        std::vector<YieldResult> results;
        for (int i = 0; i < 4; ++i) results.push_back(producer.yield(i));
        // Finishing before draining lets drain() end.
        producer.finish();
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(drain(stream), c.kept);
    }
}

TEST(AsyncStream, ZeroBufferStillHandsAValueToAWaitingConsumer) {
    auto [stream, producer] = AsyncStream<int>::makeStream(BufferingPolicy::newest(0));
    // The task reaches next() on its own thread, so the first yields may come before it parks.
    Task<std::optional<int>> consumer([&stream] { return stream.next(); });
    YieldResult result = YieldResult::dropped;
    // Retry until the consumer is parked in next(): before that the value is dropped.
    while ((result = producer.yield(5)) == YieldResult::dropped) std::this_thread::yield();
    // A direct hand-off to a parked consumer is also reported as enqueued.
    EXPECT_EQ(result, YieldResult::enqueued);
    EXPECT_EQ(consumer.value(), 5);
}

TEST(AsyncStream, TerminationHandlerRunsOnceBeforeTheWaitingConsumerWakes) {
    // The loop is repeated so that the two racing finish() calls, and the wake-up against the
    // handler, interleave in different ways.
    for (int i = 0; i < 100; ++i) {
        auto [stream, producer] = AsyncStream<int>::makeStream();
        std::atomic<int> runs{0};
        producer.setOnTermination([&](StreamTermination why) {
            EXPECT_EQ(why, StreamTermination::finished);
            ++runs;
        });
        Task<int> consumer([&stream, &runs] {
            auto v = stream.next();
            EXPECT_FALSE(v.has_value());
            // The value returned is the handler count at the moment the consumer woke, so 1 shows
            // that the handler ran before the wake-up.
            return runs.load();  // must already have run
        });
        // Each thread finishes through its own copy of the producer, and all copies drive the same
        // stream.
        std::thread a([p = producer] { p.finish(); });
        std::thread b([p = producer] { p.finish(); });
        a.join();
        b.join();
        EXPECT_EQ(consumer.value(), 1);
        EXPECT_EQ(runs.load(), 1);
    }
}

TEST(AsyncStream, DroppingTheConsumerTerminatesAsCancelled) {
    std::atomic<int> cancelled{0};
    // The producer is declared outside the block so it outlives the stream made inside it.
    AsyncStream<int>::Continuation producer;
    {
        auto [stream, p] = AsyncStream<int>::makeStream();
        producer = p;
        producer.setOnTermination([&](StreamTermination why) {
            if (why == StreamTermination::cancelled) ++cancelled;
        });
        producer.yield(1);
    }
    EXPECT_EQ(cancelled.load(), 1);
    EXPECT_EQ(producer.yield(2), YieldResult::terminated);
    EXPECT_TRUE(producer.isTerminated());
}

TEST(AsyncStream, CancellingTheTaskBlockedInNextEndsTheStream) {
    auto [stream, producer] = AsyncStream<int>::makeStream();
    std::atomic<bool> wasCancelled{false};
    producer.setOnTermination(
        [&](StreamTermination why) { wasCancelled = why == StreamTermination::cancelled; });
    // The test cancels only after the consumer task has started running.
    Continuation<void> started;
    Task<bool> consumer([&stream, started] {
        started.resume();
        return stream.next().has_value();
    });
    started.wait();
    consumer.cancel();
    // A cancelled next() returns no value instead of throwing.
    EXPECT_FALSE(consumer.value());
    EXPECT_TRUE(wasCancelled.load());
    EXPECT_EQ(producer.yield(1), YieldResult::terminated);
}

TEST(AsyncStream, HandlerSetAfterTheEndRunsAtOnce) {
    auto [stream, producer] = AsyncStream<int>::makeStream();
    producer.finish();
    int runs = 0;
    // The stream has already ended, so the handler runs inside setOnTermination before it returns.
    producer.setOnTermination([&](StreamTermination) { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST(AsyncStream, LastProducerDroppedFinishesTheStream) {
    // The detached thread holds the only producer copy; once it yields and drops that copy the
    // stream finishes, otherwise the loop would block forever.
    auto stream = AsyncStream<int>::make(
        [](AsyncStream<int>::Continuation p) { std::thread([p] { p.yield(1); }).detach(); });
    std::vector<int> seen;
    for (int v : stream) seen.push_back(v);
    EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(AsyncStream, ConcurrentProducersLoseNothing) {
    auto [stream, producer] = AsyncStream<int>::makeStream();
    // 4 threads × 2000 yields of 1 must sum to 8000, so the default buffer must drop nothing under
    // contention.
    constexpr int kThreads = 4;
    constexpr int kPer = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([p = producer] {
            for (int i = 0; i < kPer; ++i) p.yield(1);
        });
    }
    Task<int> consumer([&stream] {
        int sum = 0;
        for (int v : stream) sum += v;
        return sum;
    });
    // Joining before finish keeps any yield from arriving after the end and being reported as
    // terminated.
    for (auto& t : threads) t.join();
    producer.finish();
    EXPECT_EQ(consumer.value(), kThreads * kPer);
}

// ---- waiting with a time-out ------------------------------------------------------------------

TEST(AsyncStreamTimeout, APlainThreadGetsAValueTheEndOrATimeOutOnTheManualClock) {
    using namespace std::chrono_literals;
    // Timed waits schedule their time-outs on this manual clock, which moves only when the test
    // advances it.
    ManualClockScope clock;
    auto [stream, producer] = AsyncStream<int>::makeStream(BufferingPolicy::newest(1));

    producer.yield(1);
    EXPECT_EQ(stream.next(0s), 1) << "a buffered value needs no waiting";
    EXPECT_THROW(stream.next(0s), TimeoutError) << "nothing buffered and no time to wait";

    // A value that arrives before the deadline; the time-out is withdrawn with the wait.
    std::thread late([p = producer, &clock] {
        // One pending wake-up means the reader's time-out is scheduled. 4 s stays before its 5 s
        // deadline.
        clock->waitForPending(1);
        clock->advance(4s);
        p.yield(2);
    });
    EXPECT_EQ(stream.next(5s), 2);
    late.join();
    // A wait satisfied by a value withdraws its time-out, so no wake-up is left behind.
    EXPECT_EQ(clock->pendingCount(), 0u);

    // Nothing in time: the wait gives up at the deadline and the stream stays open.
    std::thread ticker([&clock] {
        clock->waitForPending(1);
        // Advancing exactly 5 s reaches the deadline, and the wait throws TimeoutError.
        clock->advance(5s);
    });
    EXPECT_THROW(stream.next(5s), TimeoutError);
    ticker.join();
    // The time-out did not end the stream: a later value is still received.
    producer.yield(3);
    EXPECT_EQ(stream.next(5s), 3);

    // The end of the stream is not a time-out.
    std::thread finisher([p = producer, &clock] {
        clock->waitForPending(1);
        p.finishThrowing(std::runtime_error("link lost"));
    });
    // The producer's own error is thrown, not TimeoutError, and the next call then sees a plain
    // end.
    EXPECT_THROW(stream.next(5s), std::runtime_error);
    finisher.join();
    EXPECT_EQ(stream.next(5s), std::nullopt);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST(AsyncStreamTimeout, CancellingATaskWaitingWithATimeOutEndsTheStream) {
    using namespace std::chrono_literals;
    ManualClockScope clock;
    auto [stream, producer] = AsyncStream<int>::makeStream();
    // The one-hour time-out only makes the wait timed; the clock is never advanced.
    Task<bool> consumer([&stream] { return stream.next(1h).has_value(); });
    ASSERT_TRUE(clock->waitForPending(1));
    consumer.cancel();
    EXPECT_FALSE(consumer.value());
    EXPECT_EQ(clock->pendingCount(), 0u);
    // Cancelling the waiting task withdraws its time-out and terminates the stream for the
    // producer.
    EXPECT_EQ(producer.yield(1), YieldResult::terminated);
}

// ---- consumption by handlers on a queue ---------------------------------------------------------

TEST(AsyncStreamConsume, HandsEveryValueInOrderOnTheQueueThenTheEndOnce) {
    auto queue = SerialQueue::make("consume");
    auto [stream, producer] = AsyncStream<int>::makeStream();
    // A value buffered before consume() is delivered first.
    producer.yield(1);  // buffered before the handler exists
    std::vector<int> seen;
    std::atomic<int> ends{0};
    std::atomic<bool> offQueue{false};
    Continuation<void> ended;
    auto subscription = stream.consume(
        queue,
        [&](int&& value) {
            // Each handler records whether it ran off the queue, instead of asserting from another
            // thread.
            if (!queue->isCurrent()) offQueue = true;
            seen.push_back(value);
        },
        [&](std::exception_ptr error) {
            if (!queue->isCurrent()) offQueue = true;
            EXPECT_EQ(error, nullptr);
            ++ends;
            ended.resume();
        });
    for (int i = 2; i <= 500; ++i) producer.yield(i);
    producer.finish();
    ended.wait();
    // An empty sync job makes sure the end handler has fully returned before the shared state is
    // read.
    queue->sync([] {});
    EXPECT_FALSE(offQueue.load());
    EXPECT_EQ(ends.load(), 1);
    ASSERT_EQ(seen.size(), 500u);
    // All 500 values arrive in order: seen[i] is i + 1.
    for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i + 1);
    EXPECT_EQ(producer.yield(501), YieldResult::terminated);
}

TEST(AsyncStreamConsume, EndCarriesTheErrorAndCancellingTheSubscriptionEndsTheStream) {
    auto queue = SerialQueue::make("consume");
    {
        auto [stream, producer] = AsyncStream<int>::makeStream();
        Continuation<std::exception_ptr> ended;
        auto subscription = stream.consume(
            queue, [](int&&) {}, [&](std::exception_ptr error) { ended.resume(error); });
        // An error passed to finish reaches the end handler as its exception_ptr.
        producer.finish(std::make_exception_ptr(TimeoutError()));
        EXPECT_THROW(std::rethrow_exception(ended.wait()), TimeoutError);
    }
    {
        auto [stream, producer] = AsyncStream<int>::makeStream();
        std::atomic<int> terminations{0};
        producer.setOnTermination([&](StreamTermination why) {
            EXPECT_EQ(why, StreamTermination::cancelled);
            ++terminations;
        });
        Continuation<void> ended;
        auto captured = std::make_shared<int>(0);
        auto subscription = stream.consume(
            queue, [captured](int&&) {}, [&](std::exception_ptr) { ended.resume(); });
        // Cancelling the subscription ends the stream as cancelled, terminates the producer and
        // still calls the end handler.
        subscription.cancel();
        ended.wait();
        queue->sync([] {});
        EXPECT_EQ(terminations.load(), 1);
        EXPECT_EQ(producer.yield(1), YieldResult::terminated);
        // A use count of 1 means the stream no longer holds the value handler's copy of captured.
        EXPECT_EQ(captured.use_count(), 1);  // the handler's captures are let go at the end
    }
}

// A handler that throws loses its value only; the values after it still arrive.
TEST(AsyncStreamConsume, AThrowingHandlerLosesOnlyItsValue) {
    auto queue = SerialQueue::make("consume");
    auto [stream, producer] = AsyncStream<int>::makeStream();
    std::vector<int> seen;
    Continuation<void> ended;
    auto subscription = stream.consume(
        queue,
        [&](int&& value) {
            // The exception does not reach the end handler, and delivery continues with 3.
            if (value == 2) throw std::runtime_error("handler");
            seen.push_back(value);
        },
        [&](std::exception_ptr) { ended.resume(); });
    for (int i = 1; i <= 3; ++i) producer.yield(i);
    producer.finish();
    ended.wait();
    EXPECT_EQ(seen, (std::vector<int>{1, 3}));
}

// The stream holds the queue weakly: once the queue is gone nothing is handed over and the
// handlers, which may hold the producer, are let go.
TEST(AsyncStreamConsume, AGoneQueueReleasesTheHandlers) {
    auto queue = SerialQueue::make("short-lived");
    auto [stream, producer] = AsyncStream<int>::makeStream();
    auto captured = std::make_shared<int>(0);
    auto subscription = stream.consume(queue, [captured](int&&) {});
    // This drops the only strong reference to the queue.
    queue.reset();
    producer.finish();
    // The check comes right after finish with no waiting, so the handlers were already let go when
    // finish returned.
    EXPECT_EQ(captured.use_count(), 1);
}
