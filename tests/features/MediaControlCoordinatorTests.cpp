// The life of media-control requests: each ends exactly once, by its answer, a failed write, its
// time-out (manual clock), the caller's cancellation or the session's end, and requests run one
// at a time in order. The executor is scripted: writes can be held open or fail.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/HexFrames.hpp"
#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/features/media/MediaControlCoordinator.hpp"
#include "qzble/features/media/MediaService.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble {
namespace {

using namespace std::chrono_literals;
using A = QZMediaControlAction;
using T = QZMediaControlType;
using testing::hexFrame;

/// Records raw writes. A held write blocks until released; a failing one throws.
class ScriptedExecutor final : public BLECommandExecutor {
  public:
    // Sends every command to writeRaw and reports no reply bytes, so commands sent through execute
    // are recorded, held and failed exactly like raw writes.
    std::optional<Bytes> execute(const BLECommand& command) override {
        writeRaw(command.data);
        return std::nullopt;
    }
    void writeRaw(const Bytes& data) override {
        std::unique_lock lock(mutex_);
        // The write is recorded and announced before blocking, so waitForWrites sees a write that
        // is still held. That lets a test act during the writing phase.
        writes_.push_back(hexString(data));
        changed_.notify_all();
        // With hold off, the write passes at once. With hold on, each release lets exactly one
        // blocked write through.
        changed_.wait(lock, [&] { return !hold_ || released_ > 0; });
        // A release is used up only while holding. A release given with hold off stays counted and
        // lets the next held write pass.
        if (hold_) --released_;
        // failNext_ is cleared before the throw, so one release(true) fails exactly one write:
        // whichever passes the wait next.
        if (failNext_) {
            failNext_ = false;
            throw QZBLEError::writeFailedMessage("link lost");
        }
    }
    // Sets hold without notifying, so turning hold off does not wake a write already blocked. That
    // write still needs a release.
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        hold_ = on;
    }
    void release(bool fail = false) {
        std::lock_guard lock(mutex_);
        failNext_ = fail;
        ++released_;
        changed_.notify_all();
    }
    // Arms a failure for the next write without releasing a held one.
    void failNextWrite() {
        std::lock_guard lock(mutex_);
        failNext_ = true;
    }
    /// Waits (on events, not on time) until `n` writes began; false after a generous limit.
    bool waitForWrites(std::size_t n) {
        std::unique_lock lock(mutex_);
        // The count is cumulative over the executor's life, so callers pass running totals.
        // wait_for returns the predicate's value, which is false only if fewer than n writes began
        // within 10 seconds.
        return changed_.wait_for(lock, 10s, [&] { return writes_.size() >= n; });
    }
    std::vector<std::string> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

  private:
    // mutable so the const writes() can still lock.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> writes_;
    bool hold_ = false;
    int released_ = 0;
    bool failNext_ = false;
};

QZMediaControlEvent answer(T type, A action, bool ok = true, std::int64_t reason = 0) {
    // A failure reason is built from the code only when ok is false. The raw code is always kept,
    // so code 3, which maps to an unknown reason, still carries 3.
    return QZMediaControlEvent{
        QZMediaControlMessageType::response,
        type,
        action,
        ok ? QZMediaControlResult::success : QZMediaControlResult::failure,
        ok ? std::nullopt : std::optional(QZMediaControlFailureReason::fromCode(reason)),
        reason};
}

QZMediaControlEvent report(T type, A action, bool ok = true) {
    // Same fields as an answer but marked as a report. The coordinator folds reports into its
    // state rather than ending a request with them.
    auto event = answer(type, action, ok);
    event.messageType = QZMediaControlMessageType::report;
    return event;
}

std::string request(T type, A action) {
    // Builds the expected write text with MediaService's own payload encoder, so the tests check
    // the order and count of writes rather than the encoding.
    return hexString(MediaService::makeControlPayload(type, action));
}

/// How a request ended.
struct Outcome {
    std::optional<QZMediaControlEvent> event;
    std::optional<QZBLEError> error;
    bool cancelled = false;
};

class MediaControl : public ::testing::Test {
  protected:
    async::Task<Outcome> issue(T type, A action, double timeout = 5.0) {
        // Runs control on a task so the test thread stays free to answer, advance the clock or
        // cancel while the call blocks. The coordinator pointer is captured by value, so the task
        // keeps it alive.
        return async::Task<Outcome>([c = coordinator, type, action, timeout] {
            Outcome out;
            try {
                out.event = c->control(type, action, timeout);
            } catch (const QZBLEError& error) {
                out.error = error;
            } catch (const async::CancellationError&) {
                out.cancelled = true;
            }
            return out;
        });
    }
    /// Waits until `n` requests wait behind the active one.
    void awaitQueued(std::size_t n) {
        // Spins with yields for at most a million rounds, then asserts. queuedCount leaves out the
        // active request.
        for (int i = 0; i < 1'000'000 && coordinator->queuedCount() < n; ++i) std::this_thread::yield();
        ASSERT_EQ(coordinator->queuedCount(), n);
    }
    /// Waits until the coordinator's time-out is the only pending wake-up of the clock.
    void awaitTimeoutArmed() { ASSERT_TRUE(clock->waitForPending(1)); }

    // Time moves only through advance, so time-outs fire exactly when a test says.
    async::ManualClockScope clock;
    std::shared_ptr<ScriptedExecutor> executor = std::make_shared<ScriptedExecutor>();
    std::shared_ptr<MediaControlCoordinator> coordinator =
        std::make_shared<MediaControlCoordinator>(executor);
};

TEST_F(MediaControl, AnswersEndTheRequestWithTheEventOrTheDevicesReason) {
    struct Row {
        std::string name;
        QZMediaControlEvent reply;
        std::optional<QZBLEError> error;
    };
    const std::vector<Row> rows = {
        {"success", answer(T::photo, A::start), std::nullopt},
        {"low battery", answer(T::photo, A::start, false, 4),
         QZBLEError::mediaControlFailed(T::photo, A::start, QZMediaControlFailureReason::lowBattery(), 4)},
        {"unknown reason keeps its code", answer(T::photo, A::start, false, 3),
         QZBLEError::mediaControlFailed(T::photo, A::start, QZMediaControlFailureReason::unknown(3), 3)},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        auto call = issue(T::photo, A::start);
        // The executor lives across rows, so row i waits for its running total of i + 1 writes.
        ASSERT_TRUE(executor->waitForWrites(i + 1));
        awaitTimeoutArmed();
        EXPECT_TRUE(coordinator->handleIncoming(rows[i].reply));
        const auto out = call.value();
        EXPECT_EQ(out.error, rows[i].error);
        if (!rows[i].error) {
            EXPECT_EQ(out.event, rows[i].reply);
        }
        EXPECT_EQ(clock->pendingCount(), 0u);  // the time-out went with the answer
    }
    EXPECT_EQ(executor->writes().front(), "EA 00 05 00 34 11 00 01");
}

TEST_F(MediaControl, AnAnswerDuringTheWriteIsKeptUntilTheWriteEnds) {
    // With hold on, the request stays in its writing phase. Answers that arrive then are buffered
    // rather than ending it.
    executor->hold(true);
    auto call = issue(T::video, A::start);
    ASSERT_TRUE(executor->waitForWrites(1));
    coordinator->handleIncoming(answer(T::video, A::start, false, 4));
    coordinator->handleIncoming(answer(T::video, A::start));  // a later answer replaces it
    executor->release();
    // Ends with the buffered answer once the write returns, so no time-out is ever armed.
    const auto out = call.value();
    EXPECT_EQ(out.event, answer(T::video, A::start));
    EXPECT_EQ(clock->pendingCount(), 0u);  // no time-out was started

    // With a buffered answer, a failing write still fails the request.
    auto failing = issue(T::video, A::stop);
    // Hold is still on from above, so this write blocks until release(true) fails it. The error is
    // the coordinator's own message, not the executor's "link lost".
    ASSERT_TRUE(executor->waitForWrites(2));
    coordinator->handleIncoming(answer(T::video, A::stop));
    executor->release(true);
    EXPECT_EQ(failing.value().error, QZBLEError::writeFailedMessage("media control write failed"));
}

TEST_F(MediaControl, ATimedOutKindIsRefusedUntilItsLateAnswerArrives) {
    // With a 2.0 second time-out, 1999 ms leaves the request waiting, and the next 1 ms reaches
    // 2000 ms and ends it.
    auto first = issue(T::video, A::start, 2.0);
    ASSERT_TRUE(executor->waitForWrites(1));
    awaitTimeoutArmed();
    clock->advance(1999ms);
    EXPECT_FALSE(first.isFinished());
    clock->advance(1ms);
    EXPECT_EQ(first.value().error, QZBLEError::commandTimeoutMessage("media control command timed out"));

    // The same kind is refused at once and writes nothing; another kind proceeds.
    EXPECT_EQ(issue(T::video, A::start).value().error,
              QZBLEError::previousRequestUnresolved(T::video, A::start));
    // Only the timed-out type and action pair is blocked, so video/stop is written and answered
    // normally.
    auto other = issue(T::video, A::stop);
    ASSERT_TRUE(executor->waitForWrites(2));
    awaitTimeoutArmed();
    coordinator->handleIncoming(answer(T::video, A::stop));
    EXPECT_TRUE(other.value().event);

    // The late answer is passed on but ends nothing; then the kind is sent again.
    EXPECT_TRUE(coordinator->handleIncoming(answer(T::video, A::start)));
    auto again = issue(T::video, A::start);
    ASSERT_TRUE(executor->waitForWrites(3));
    awaitTimeoutArmed();
    coordinator->handleIncoming(answer(T::video, A::start));
    EXPECT_TRUE(again.value().event);
    // The refused request wrote nothing, so only three writes appear.
    EXPECT_EQ(executor->writes(), (std::vector{request(T::video, A::start), request(T::video, A::stop),
                                               request(T::video, A::start)}));
}

TEST_F(MediaControl, ConcurrentRequestsAreWrittenOneAfterAnother) {
    auto photo = issue(T::photo, A::start);
    ASSERT_TRUE(executor->waitForWrites(1));
    // Photo holds the active slot, so video and then audio wait in arrival order.
    auto video = issue(T::video, A::start);
    awaitQueued(1);
    auto audio = issue(T::audio, A::start);
    awaitQueued(2);
    awaitTimeoutArmed();
    EXPECT_EQ(executor->writes().size(), 1u);
    // An answer for a queued kind completes nothing while another is active.
    coordinator->handleIncoming(answer(T::video, A::start));
    EXPECT_EQ(executor->writes().size(), 1u);

    coordinator->handleIncoming(answer(T::photo, A::start));
    EXPECT_TRUE(photo.value().event);
    ASSERT_TRUE(executor->waitForWrites(2));
    awaitTimeoutArmed();
    // The video request uses issue's default 5.0 seconds, so advancing 5 s times it out. Audio is
    // written only after that.
    clock->advance(5s);  // the second times out; only then is the third written
    EXPECT_TRUE(video.value().error);
    ASSERT_TRUE(executor->waitForWrites(3));
    awaitTimeoutArmed();
    coordinator->handleIncoming(answer(T::audio, A::start));
    EXPECT_TRUE(audio.value().event);
    EXPECT_EQ(executor->writes(), (std::vector{request(T::photo, A::start), request(T::video, A::start),
                                               request(T::audio, A::start)}));
}

TEST_F(MediaControl, CancellationEndsTheRequestWhereverItIs) {
    // Queued: removed without being written.
    auto active = issue(T::photo, A::start);
    ASSERT_TRUE(executor->waitForWrites(1));
    auto queued = issue(T::audio, A::start);
    awaitQueued(1);
    awaitTimeoutArmed();
    // A queued request is removed without ever being written.
    queued.cancel();
    EXPECT_TRUE(queued.value().cancelled);

    // Awaiting its answer: ends at once and marks its kind as still owed.
    active.cancel();
    EXPECT_TRUE(active.value().cancelled);
    EXPECT_EQ(issue(T::photo, A::start).value().error,
              QZBLEError::previousRequestUnresolved(T::photo, A::start));

    // While writing: ends at once; the written request is still owed an answer.
    executor->hold(true);
    auto writing = issue(T::audio, A::stop);
    ASSERT_TRUE(executor->waitForWrites(2));
    // Cancelled while its write is held. The write still completes on release, so audio/stop is
    // owed an answer and blocks the retry.
    writing.cancel();
    EXPECT_TRUE(writing.value().cancelled);
    executor->release();
    auto blocked = issue(T::audio, A::stop);
    EXPECT_EQ(blocked.value().error, QZBLEError::previousRequestUnresolved(T::audio, A::stop));

    // A failed write of a cancelled request clears its mark: nothing is owed.
    auto failed = issue(T::video, A::start);
    ASSERT_TRUE(executor->waitForWrites(3));
    failed.cancel();
    EXPECT_TRUE(failed.value().cancelled);
    executor->release(true);
    executor->hold(false);
    auto next = issue(T::video, A::start);
    ASSERT_TRUE(executor->waitForWrites(4));
    awaitTimeoutArmed();
    coordinator->handleIncoming(answer(T::video, A::start));
    EXPECT_TRUE(next.value().event);

    // A task cancelled before it asks queues nothing.
    async::Task<Outcome> early([c = coordinator] {
        Outcome out;
        while (!async::isCancelled()) std::this_thread::yield();
        try {
            c->control(T::photo, A::start, 5);
        } catch (const async::CancellationError&) {
            out.cancelled = true;
        }
        return out;
    });
    early.cancel();
    EXPECT_TRUE(early.value().cancelled);
    EXPECT_EQ(executor->writes().size(), 4u);
}

TEST_F(MediaControl, DisconnectionEndsEveryRequestAndTheStateStream) {
    auto stateUpdates = coordinator->stateStream()->makeStream();
    // A new stream first yields the current state, here the empty initial one.
    EXPECT_EQ(stateUpdates.next(), QZMediaControlState{});
    coordinator->handleIncoming(report(T::audio, A::start));
    coordinator->handleIncoming(report(T::audio, A::start));         // unchanged: nothing new
    coordinator->handleIncoming(report(T::video, A::start, false));  // failed reports change nothing
    coordinator->handleIncoming(report(T::photo, A::start));
    // The next value seen is the state after the reports. The repeated report and the failed one
    // add no value of their own.
    EXPECT_EQ(stateUpdates.next(), (QZMediaControlState{std::nullopt, true}));

    auto active = issue(T::photo, A::start);
    ASSERT_TRUE(executor->waitForWrites(1));
    auto queued = issue(T::audio, A::stop);
    awaitQueued(1);
    awaitTimeoutArmed();
    coordinator->handleSessionDisconnected();
    // A second disconnect is harmless: each request still ends once, with the same error.
    coordinator->handleSessionDisconnected();
    const auto gone = QZBLEError::writeFailedMessage("media control session disconnected");
    EXPECT_EQ(active.value().error, gone);
    EXPECT_EQ(queued.value().error, gone);
    EXPECT_EQ(clock->pendingCount(), 0u);
    // After disconnection, new requests fail at once without writing, and answers are no longer
    // accepted (false).
    EXPECT_EQ(issue(T::video, A::start).value().error, gone);
    EXPECT_FALSE(coordinator->handleIncoming(answer(T::photo, A::start)));
    EXPECT_EQ(executor->writes().size(), 1u);

    // The open stream gets the reset state and then ends. A stream made afterwards sees the same
    // reset value and end.
    EXPECT_EQ(stateUpdates.next(), QZMediaControlState{});
    EXPECT_EQ(stateUpdates.next(), std::nullopt);
    auto late = coordinator->stateStream()->makeStream();
    EXPECT_EQ(late.next(), QZMediaControlState{});
    EXPECT_EQ(late.next(), std::nullopt);
}

TEST(MediaServiceControl, RefusesBeforeSendingAnything) {
    const auto executor = std::make_shared<ScriptedExecutor>();
    const MediaService withoutFrames(executor, QZBLESessionID("S1"), nullptr);
    EXPECT_FALSE(withoutFrames.supportsControlResponseRouting());
    try {
        // Without a frame stream the service cannot route answers, so control is unsupported.
        withoutFrames.takePhoto(5);
        ADD_FAILURE() << "no error";
    } catch (const QZBLEError& error) {
        EXPECT_EQ(error, QZBLEError::unsupported());
    }
    auto [frames, feed] = async::AsyncStream<Bytes>::makeStream();
    const MediaService service(executor, QZBLESessionID("S1"), nullptr, std::move(frames), nullptr);
    const auto outOfRange = QZBLEError::protocolInvalidMessage("media control timeout is out of range");
    // Zero, negative, infinite, NaN and very large time-outs are all refused before anything is
    // written.
    for (const double timeout : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(), 18446744073.709553}) {
        SCOPED_TRACE(timeout);
        try {
            service.setVideoRecording(true, timeout);
            ADD_FAILURE() << "no error";
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error, outOfRange);
        }
    }
    EXPECT_TRUE(executor->writes().empty());
    // The music commands go through the same executor.
    service.getLocalMusicList();
    service.sendLocalMusicState(1, 0);
    EXPECT_EQ(executor->writes(), (std::vector<std::string>{"EA 00 03 00 10 01", "EA 00 05 00 10 02 01 00"}));
}

TEST(MediaServiceControl, FramesReachTheCoordinatorFirstAndThenTheHandler) {
    async::ManualClockScope clock;
    const auto executor = std::make_shared<ScriptedExecutor>();
    auto [frames, feed] = async::AsyncStream<Bytes>::makeStream();
    // Shared with the incoming task, which may still run when the test ends.
    struct Handled {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<QZMediaControlEvent> events;
    };
    // Shared so the handler, which the incoming task may still call after the test returns, never
    // touches a destroyed object.
    const auto handled = std::make_shared<Handled>();
    const MediaService service(executor, QZBLESessionID("S1"), nullptr, std::move(frames),
                               [handled](const QZMediaControlEvent& event) {
                                   {
                                       std::lock_guard lock(handled->mutex);
                                       handled->events.push_back(event);
                                   }
                                   handled->changed.notify_all();
                                   // The handler's exception is swallowed, and later frames are
                                   // still delivered.
                                   throw std::runtime_error("host handler failed");  // dropped
                               });
    async::Task<QZMediaControlEvent> call([&] { return service.setAudioRecording(true, 5); });
    ASSERT_TRUE(executor->waitForWrites(1));
    // Waiting for the armed time-out puts the answer on the normal path rather than the buffered
    // one.
    ASSERT_TRUE(clock->waitForPending(1));
    feed.yield(hexFrame("EA 00 08 00 34 11 01 01 01 00 00"));  // report: video started
    // The invalid frame produces no event, so the handler sees exactly two: the report and the
    // answer.
    feed.yield(hexFrame("EA 00 08 00 34 11 00 00 00 00 00"));  // not a valid frame
    feed.yield(hexFrame("EA 00 08 00 34 11 00 02 01 00 00"));  // the answer
    EXPECT_EQ(call.value().type, T::audio);
    // The video report reached the coordinator's state as well as the handler.
    EXPECT_EQ(service.controlState(), (QZMediaControlState{true, std::nullopt}));
    std::unique_lock lock(handled->mutex);
    EXPECT_TRUE(handled->changed.wait_for(lock, 10s, [&] { return handled->events.size() == 2; }));
    EXPECT_EQ(handled->events.back().type, T::audio);
}

}  // namespace
}  // namespace qzble
