/*
 * Exercises BLECommandQueueCoordinator end to end: callers run execute on async tasks, the
 * coordinator sends one response-expecting command at a time through its send callback, and the
 * test plays the device by posting notifications and moving a manual clock on the same serial
 * queue. Notifications are matched to the active command by a key of header byte and command byte;
 * a time-out, cancellation or failure of the active command quarantines its key and holds the next
 * send for 300 ms. The fixture records sent frames, log lines and ended request IDs under one
 * mutex and condition variable, and most steps run through sync so their effects are complete
 * before the next assertion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "LinkTestHelpers.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/link/BLECommandQueueCoordinator.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {

// Reaches the queue-internal time-out handler, to replay a time-out that lost its race.
struct BLECommandQueueCoordinatorTestAccess {
    // Calls the coordinator's private time-out handler with any request ID, so a test can deliver
    // a time-out for a request that has already ended.
    static void handleTimeout(BLECommandQueueCoordinator& coordinator, const UUID& id) {
        coordinator.handleTimeout(id);
    }
};

namespace {

using namespace std::chrono_literals;
using linktest::hex;
using Result = std::optional<Bytes>;
using Caller = async::Task<Result>;

constexpr auto kWait = std::chrono::seconds(10);  // safety net for waiting on events, never for time-outs

// Builds a command that waits for an answer, with no expected header or command override; the
// time-out is in seconds.
BLECommand expecting(const char* frame, double timeout = 5.0) {
    return BLECommand{hex(frame), false, true, std::nullopt, std::nullopt, timeout};
}
// Same layout but not awaiting an answer, so execute returns nullopt once the frame is written.
BLECommand fireAndForget(const char* frame) {
    return BLECommand{hex(frame), false, false, std::nullopt, std::nullopt, 5.0};
}

const BLECommandBuilder kBuilder(BLECommandBuilder::gregorianCalendar());
const BLECommand kBattery = kBuilder.batteryLevel();   // AB .. 91, answer key AB/91
const BLECommand kVersion = kBuilder.version(false);   // AB .. 92
const BLECommand kDeviceSize = kBuilder.deviceSize();  // EA .. 14
// A normal-image chunk header as the install builds it: no expected header, so its key is AD/AD;
// the device answers it with a short chunk request (AD 00 hi lo).
const BLECommand kChunkHeader{
    hex("AD 00 64 00 00 12 34 01 00 00 00 64"), false, true, std::nullopt, 0xAD, 5.0};
// Both answers repeat their command's header AB and carry its command byte at index 4, which is
// what the key matches.
const Bytes kBatteryAnswer = hex("AB 00 05 FF 91 80 01 64");
const Bytes kVersionAnswer = hex("AB 00 05 FF 92 80 01 07");

class CommandQueue : public ::testing::Test {
  protected:
    struct Log {
        QZBLELogLevel level;
        std::string text;
    };

    // The three callbacks record every sent frame, log line and ended request ID; no level filter
    // is passed, and the exact log expectations below show every level reaching logs.
    CommandQueue() {
        coordinator = std::make_shared<BLECommandQueueCoordinator>(
            queue, 300'000'000,
            [this](const BLECommand& command) {
                {
                    std::lock_guard lock(mutex);
                    // The frame is recorded before onSend runs, so a frame whose send throws still
                    // counts in sent.
                    sent.push_back(command.data);
                }
                changed.notify_all();
                // Runs after the lock is released, so a hook may throw or queue work without
                // holding the fixture mutex.
                if (onSend) onSend(command);
            },
            [this](QZBLELogLevel level, const std::string& text) {
                {
                    std::lock_guard lock(mutex);
                    logs.push_back({level, text});
                }
                changed.notify_all();
            },
            [this](const UUID& id) {
                {
                    std::lock_guard lock(mutex);
                    ended.push_back(id);
                }
                if (onEnded) onEnded(id);
            });
    }

    // Callers hold the coordinator and may still be running, so they finish before the final flush
    // and before members are torn down.
    ~CommandQueue() override {
        for (auto& caller : callers) caller.wait();
        flush();  // jobs still running on the queue use the fixture
    }

    // The task copies the shared pointer so the coordinator lives as long as the call; the deque
    // keeps the returned reference valid as more callers are added.
    Caller& submit(const BLECommand& command) {
        auto coordinatorRef = coordinator;
        callers.emplace_back([coordinatorRef, command] { return coordinatorRef->execute(command); });
        return callers.back();
    }

    /// Submits and waits until the request has joined the queue and the queue turn that took it
    /// is over.
    Caller& submitQueued(const BLECommand& command) {
        // Counted first so the wait below sees this command's own enqueue line, not an earlier
        // one.
        const auto before = countLogs("TX enqueue ");
        auto& caller = submit(command);
        EXPECT_TRUE(waitFor([&] { return countLogsLocked("TX enqueue ") > before; }));
        flush();  // the rest of the queue turn that logged it
        return caller;
    }

    void notify(const Bytes& data) {
        // Runs on the queue and returns only when the notification and everything that turn sends
        // or logs are done.
        queue->sync([&] { coordinator->handleNotification(data); });
    }
    void onQueue(const std::function<void()>& job) { queue->sync(job); }
    void flush() {
        queue->sync([] {});
    }
    /// A job that blocks the queue until released, so that jobs queued behind it run in a known
    /// order.
    struct QueueGate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        void release() {
            {
                std::lock_guard lock(mutex);
                open = true;
            }
            changed.notify_all();
        }
    };
    // Later async jobs line up behind the blocking job and run in submission order once release
    // opens it; the shared pointer keeps the gate alive until that job ends.
    std::shared_ptr<QueueGate> holdQueue() {
        auto gate = std::make_shared<QueueGate>();
        queue->async([gate] {
            std::unique_lock lock(gate->mutex);
            gate->changed.wait(lock, [&] { return gate->open; });
        });
        return gate;
    }
    /// Moves manual time and lets the queue run what became due.
    void advance(std::chrono::nanoseconds by) {
        clock->advance(by);
        flush();
    }

    bool waitFor(const std::function<bool()>& predicate) {
        std::unique_lock lock(mutex);
        // The predicate is checked under the fixture mutex; false means it did not hold within
        // kWait.
        return changed.wait_for(lock, kWait, predicate);
    }
    bool waitSent(std::size_t count) {
        return waitFor([&] { return sent.size() >= count; });
    }
    std::vector<Bytes> sentFrames() {
        std::lock_guard lock(mutex);
        return sent;
    }
    // The caller must hold mutex; rfind at position 0 is a starts-with test on each line.
    std::size_t countLogsLocked(const std::string& prefix) const {
        return static_cast<std::size_t>(std::count_if(
            logs.begin(), logs.end(), [&](const Log& log) { return log.text.rfind(prefix, 0) == 0; }));
    }
    std::size_t countLogs(const std::string& prefix) {
        std::lock_guard lock(mutex);
        return countLogsLocked(prefix);
    }
    std::vector<std::string> logTexts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& log : logs) out.push_back(log.text);
        return out;
    }
    std::size_t endedCount() {
        std::lock_guard lock(mutex);
        return ended.size();
    }
    /// Waits until the active command's time-out task is asleep on the manual clock.
    void waitForTimeoutArmed(std::size_t pending = 1) { ASSERT_TRUE(clock->waitForPending(pending, kWait)); }

    // Passes only if the call throws a QZBLEError equal to expected; a normal return is reported,
    // and any other exception escapes to the test.
    static void expectError(Caller& caller, const QZBLEError& expected) {
        try {
            caller.value();
            ADD_FAILURE() << "no error; expected " << expected.what();
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error, expected) << error.what();
        }
    }
    static void expectCancelled(Caller& caller) {
        expectError(caller, QZBLEError::cancelledMessage("BLE command cancelled"));
    }

    // Declared first, so it is built before the queue and coordinator and destroyed after them.
    async::ManualClockScope clock;
    std::shared_ptr<async::SerialQueue> queue = async::SerialQueue::make("test.commands");
    std::shared_ptr<BLECommandQueueCoordinator> coordinator;
    std::function<void(const BLECommand&)> onSend;
    std::function<void(const UUID&)> onEnded;
    std::deque<Caller> callers;

    // One mutex guards sent, logs and ended; changed is signalled when sent or logs grow.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> sent;
    std::vector<Log> logs;
    std::vector<UUID> ended;
};

// ---- the main path ----------------------------------------------------------------------------

TEST_F(CommandQueue, BatteryQueryOnIdleLinkLogsEnqueueSendAndMatch) {
    auto& caller = submit(kBattery);
    ASSERT_TRUE(waitSent(1));
    waitForTimeoutArmed();
    // 12 ms pass between send and answer, which the match line reports as latencyMs=12.
    advance(12ms);
    notify(kBatteryAnswer);
    EXPECT_EQ(caller.value(), kBatteryAnswer);
    // On an idle link the command goes out as soon as it is queued, so queuedMs is 0; queue=1
    // counts the request just enqueued and active=- shows no command was waiting.
    EXPECT_EQ(logTexts(),
              (std::vector<std::string>{
                  "TX enqueue cmd=0x91 header=0xAB len=7 bytes=AB 00 04 FF 91 80 01 expectsResp=true "
                  "queue=1 active=-",
                  "TX send cmd=0x91 header=0xAB len=7 bytes=AB 00 04 FF 91 80 01 expectsResp=true "
                  "remaining=0 queuedMs=0",
                  "RX matched cmd=0x91 remaining=0 latencyMs=12"}));
    // One ended report for the one request.
    EXPECT_EQ(endedCount(), 1u);
    // The answered request's time-out was cancelled: nothing is left sleeping.
    EXPECT_TRUE(clock->waitForPending(0));
    // Even ten seconds later no time-out fires for the answered request.
    advance(10s);
    EXPECT_EQ(countLogs("RX timeout"), 0u);
}

TEST_F(CommandQueue, SecondCommandWaitsUntilTheFirstIsAnswered) {
    auto& first = submit(kBattery);
    ASSERT_TRUE(waitSent(1));
    auto& second = submitQueued(kVersion);
    // The blocked line names the active command and one pending request; logTexts()[2] is the
    // third line, after the first command's enqueue and send.
    EXPECT_EQ(countLogs("TX queue blocked active=0x91 pending=1"), 1u);
    EXPECT_EQ(logTexts()[2],
              "TX enqueue cmd=0x92 header=0xAB len=8 bytes=AB 00 05 FF 92 80 01 00 expectsResp=true "
              "queue=1 active=0x91");
    EXPECT_EQ(sentFrames().size(), 1u);

    notify(kVersionAnswer);  // not the active command's answer
    EXPECT_EQ(countLogs("RX notify unmatched; ignored for command matching"), 1u);
    EXPECT_EQ(sentFrames().size(), 1u);

    notify(kBatteryAnswer);
    EXPECT_EQ(first.value(), kBatteryAnswer);
    // Answering the active command sends the queued one in the same turn, so both frames are out
    // when notify returns.
    EXPECT_EQ(sentFrames(), (std::vector<Bytes>{kBattery.data, kVersion.data}));
    notify(kVersionAnswer);
    EXPECT_EQ(second.value(), kVersionAnswer);
}

TEST_F(CommandQueue, CommandsWithoutResponseGoOutBackToBack) {
    auto& first = submit(kBattery);
    ASSERT_TRUE(waitSent(1));
    std::vector<Caller*> quiet;
    const char* frames[] = {"AB 00 03 FF 01 01", "AB 00 03 FF 02 02", "AB 00 03 FF 03 03"};
    for (auto* frame : frames) quiet.push_back(&submitQueued(fireAndForget(frame)));
    notify(kBatteryAnswer);  // one queue turn: the answer and the three writes
    EXPECT_EQ(sentFrames(),
              (std::vector<Bytes>{kBattery.data, hex(frames[0]), hex(frames[1]), hex(frames[2])}));
    EXPECT_EQ(first.value(), kBatteryAnswer);
    // Commands without response end with nullopt as soon as they are written.
    for (auto* caller : quiet) EXPECT_EQ(caller->value(), std::nullopt);
    // The last quiet write reports remaining=0 since no request is left behind it.
    EXPECT_EQ(
        countLogs("TX send cmd=0x03 header=0xAB len=6 bytes=AB 00 03 FF 03 03 expectsResp=false remaining=0"),
        1u);
    // A command without response leaves no time-out behind.
    EXPECT_TRUE(clock->waitForPending(0));
}

TEST_F(CommandQueue, QueueLinesNeverPrintThePairingRequestsUserID) {
    const auto pairing = kBuilder.firstConnectionPairing(1, "Phone", "42");
    auto& caller = submit(pairing);
    // The pairing request expects no response, so the call ends with nullopt.
    EXPECT_EQ(caller.value(), std::nullopt);
    EXPECT_EQ(sentFrames(), std::vector<Bytes>{pairing.data});  // the device still gets every byte
    // The 16-byte frame shows its first five bytes and hides the 11 after the command byte E0;
    // only the log text is cut, as the full frame in sentFrames shows.
    EXPECT_EQ(logTexts(),
              (std::vector<std::string>{
                  "TX enqueue cmd=0xE0 header=0xAB len=16 bytes=AB 00 0D FF E0 <redacted 11 bytes> "
                  "expectsResp=false queue=1 active=-",
                  "TX send cmd=0xE0 header=0xAB len=16 bytes=AB 00 0D FF E0 <redacted 11 bytes> "
                  "expectsResp=false remaining=0 queuedMs=0"}));
}

// ---- matching ---------------------------------------------------------------------------------

struct MatchCase {
    const char* name;
    BLECommand command;
    const char* notification;
    bool matches;
};

inline std::ostream& operator<<(std::ostream& os, const MatchCase& c) {
    return os << c.name;
}

class ResponseMatching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ResponseMatching, ByHeaderAndCommandByte) {
    EXPECT_EQ(BLECommandQueueCoordinator::matches(hex(GetParam().notification), GetParam().command),
              GetParam().matches);
}

// Keys come from header byte 0 and command byte 4 unless the command sets an expected header or
// command, as in expectedCommandOverridesOwn where EA/0x33 replaces AB/0x10. A notification
// shorter than five bytes matches on its header alone, so AB 00 01 FF answers battery and EA 00 01
// answers kDeviceSize, while B0 and B1 acknowledgements and empty data do not. A command shorter
// than five bytes has no key and takes any notification, even an empty one; a fire-and-forget
// command matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, ResponseMatching,
    ::testing::Values(MatchCase{"ownKey", kBattery, "AB 00 05 FF 91 80 01 64", true},
                      MatchCase{"otherCommand", kBattery, "AB 00 05 FF 92 80 01 64", false},
                      MatchCase{"otherHeader", kBattery, "EA 00 05 FF 91 80 01 64", false},
                      MatchCase{"fourByteNotificationWithItsHeader", kBattery, "AB 00 01 FF", true},
                      MatchCase{"blockHeaderAcknowledgement", kBattery, "B0 00 00 00", false},
                      MatchCase{"blockDataAcknowledgement", kBattery, "B1 00 03 00", false},
                      MatchCase{"emptyNotification", kBattery, "", false},
                      MatchCase{"shortWithTheExpectedHeader", kDeviceSize, "EA 00 01", true},
                      MatchCase{"shortWithTheCommandsOwnByteZero", kDeviceSize, "AB 00 01", false},
                      MatchCase{"chunkRequestAnswersChunkHeader", kChunkHeader, "AD 00 00 01", true},
                      MatchCase{"chunkNonRequestAnswersChunkHeader", kChunkHeader, "AD 00 00", true},
                      MatchCase{"expectedExtendedKey", kDeviceSize, "EA 00 04 00 14 01", true},
                      MatchCase{"standardFrameSameCommand", kDeviceSize, "AB 00 04 FF 14 01", false},
                      MatchCase{"expectedCommandOverridesOwn",
                                BLECommand{hex("AB 00 03 FF 10 01"), false, true, 0xEA, 0x33, 5},
                                "EA 00 03 00 33 00", true},
                      MatchCase{"ownCommandIgnoredWhenOverridden",
                                BLECommand{hex("AB 00 03 FF 10 01"), false, true, 0xEA, 0x33, 5},
                                "EA 00 03 00 10 00", false},
                      MatchCase{"shortCommandMatchesAnything", expecting("AB 00 01"), "EA 00 03 00 33 00",
                                true},
                      MatchCase{"shortCommandMatchesAnyShort", expecting("AB 00 01"), "B1 00 03 00", true},
                      MatchCase{"shortCommandMatchesEmpty", expecting("AB 00 01"), "", true},
                      MatchCase{"noResponseExpected", fireAndForget("AB 00 03 FF 91 01"),
                                "AB 00 05 FF 91 80 01 64", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Battery is labelled by its command byte, kDeviceSize by header and command, and a four-byte
// command, having no key, as short.
TEST(CommandQueueText, LabelsAndKeys) {
    EXPECT_EQ(BLECommandQueueCoordinator::commandLabel(kBattery), "0x91");
    EXPECT_EQ(BLECommandQueueCoordinator::commandLabel(kDeviceSize), "EA:0x14");
    EXPECT_EQ(BLECommandQueueCoordinator::commandLabel(expecting("AB 00 01 FF")), "short");
    EXPECT_EQ(BLECommandQueueCoordinator::responseMatchKey(expecting("AB 00 01 FF")), std::nullopt);
    const auto key = BLECommandQueueCoordinator::responseMatchKey(kDeviceSize);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->header, 0xEA);
    EXPECT_EQ(key->command, 0x14);
}

// ---- short notifications while a command waits ----------------------------------------------

struct ShortCase {
    const char* name;
    BLECommand command;
    const char* notification;
    bool completes;
    /// What ends a command the notification left waiting: this answer, or (null) its time-out.
    const char* answer = nullptr;
};

inline std::ostream& operator<<(std::ostream& os, const ShortCase& c) {
    return os << c.name;
}

class ShortNotificationWhileWaiting : public CommandQueue, public ::testing::WithParamInterface<ShortCase> {};

// A completing notification is itself the caller's result; otherwise it is logged as unmatched and
// the command waits for the given answer or its full time-out.
TEST_P(ShortNotificationWhileWaiting, CompletesOnlyACommandWithoutKeyOrWaitingForItsHeader) {
    const auto& c = GetParam();
    auto& caller = submit(c.command);
    ASSERT_TRUE(waitSent(1));
    waitForTimeoutArmed();
    notify(hex(c.notification));
    if (c.completes) {
        EXPECT_EQ(caller.value(), hex(c.notification));
        return;
    }
    EXPECT_EQ(countLogs("RX notify unmatched; ignored for command matching"), 1u);
    if (c.answer) {
        notify(hex(c.answer));
        EXPECT_EQ(caller.value(), hex(c.answer));
        return;
    }
    // Advances exactly the command's own time-out, converted from seconds.
    clock->advance(std::chrono::nanoseconds(async::nanosecondsFromSeconds(c.command.timeout)));
    // The time-out error carries byte 4 of the sent frame, which for kBattery is its key command
    // 0x91.
    expectError(caller, QZBLEError::commandTimedOut(c.command.data.at(4)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortNotificationWhileWaiting,
    ::testing::Values(ShortCase{"ownHeader", kBattery, "AB 00 01 FF", true},
                      ShortCase{"blockHeaderAckThenTheAnswer", kBattery, "B0 00 00 00", false,
                                "AB 00 05 FF 91 80 01 64"},
                      ShortCase{"blockDataAckThenTheTimeOut", kBattery, "B1 00 03 00", false},
                      ShortCase{"emptyThenTheAnswer", kBattery, "", false, "AB 00 05 FF 91 80 01 64"},
                      ShortCase{"expectedHeader", kDeviceSize, "EA 00 01", true},
                      ShortCase{"chunkRequestAnswersTheChunkHeader", kChunkHeader, "AD 00 00 01", true},
                      ShortCase{"blockAckLeavesTheChunkHeaderToTimeOut", kChunkHeader, "B1 00 00 00", false},
                      ShortCase{"withoutKeyAnyShortAnswers", expecting("AB 00 01"), "B1 00 03 00", true}),
    [](const auto& info) { return std::string(info.param.name); });

// After the time-out, a late four-byte frame with the quarantined header AD counts as quarantined;
// B1 and empty data could never match AD/AD and are logged as unmatched instead.
TEST_F(CommandQueue, AShortLateAnswerIsQuarantinedByItsHeader) {
    auto& caller = submit(kChunkHeader);
    ASSERT_TRUE(waitSent(1));
    waitForTimeoutArmed();
    clock->advance(5s);
    // Byte 4 of the chunk header frame is 00, so the error carries 0x00 although the key command
    // is AD.
    expectError(caller, QZBLEError::commandTimedOut(0x00));
    flush();
    advance(100ms);
    notify(hex("AD 00 00 01"));  // the late chunk request
    EXPECT_EQ(countLogs("RX notify quarantined; ignored for command matching"), 1u);
    notify(hex("B1 00 00 00"));  // could never have answered it
    notify(hex(""));
    EXPECT_EQ(countLogs("RX notify quarantined"), 1u);
    EXPECT_EQ(countLogs("RX notify unmatched; ignored for command matching"), 2u);
}

// An AB frame with command 0x14 does not answer the EA/0x14 key; the EA frame does, and the match
// line labels it EA:0x14.
TEST_F(CommandQueue, ExtendedKeyIsNotAnsweredByAStandardFrame) {
    auto& caller = submit(kDeviceSize);
    ASSERT_TRUE(waitSent(1));
    notify(hex("AB 00 04 FF 14 01"));
    EXPECT_EQ(countLogs("RX notify unmatched"), 1u);
    notify(hex("EA 00 04 00 14 01"));
    EXPECT_EQ(caller.value(), hex("EA 00 04 00 14 01"));
    EXPECT_EQ(countLogs("RX matched cmd=EA:0x14 remaining=0"), 1u);
}

// ---- time-outs and quarantine -----------------------------------------------------------------

TEST_F(CommandQueue, LateAnswerAfterTimeOutIsQuarantinedAndDelaysTheNextCommand) {
    auto& caller = submit(kBattery);
    ASSERT_TRUE(waitSent(1));
    waitForTimeoutArmed();
    clock->advance(5s);
    expectError(caller, QZBLEError::commandTimedOut(0x91));
    flush();
    EXPECT_EQ(countLogs("RX timeout cmd=0x91 remaining=0 latencyMs=5000"), 1u);
    {
        std::lock_guard lock(mutex);
        // A time-out is logged at warning level, unlike the other queue lines.
        EXPECT_EQ(logs.back().level, QZBLELogLevel::warning);
    }

    advance(100ms);
    notify(kBatteryAnswer);
    // The late answer carries the key AB/0x91, still quarantined 100 ms after its time-out.
    EXPECT_EQ(countLogs("RX notify quarantined; ignored for command matching"), 1u);

    auto& next = submitQueued(kVersion);
    EXPECT_EQ(countLogs("TX queue delayed by response quarantine pending=1"), 1u);
    // Time-out at T, kVersion queued at T+100 ms: at T+299 ms it is still held, at T+300 ms it
    // goes out with queuedMs=200.
    advance(199ms);
    EXPECT_EQ(sentFrames().size(), 1u);
    advance(1ms);  // 300 ms after the time-out
    ASSERT_TRUE(waitSent(2));
    EXPECT_EQ(sentFrames()[1], kVersion.data);
    EXPECT_EQ(countLogs("TX send cmd=0x92 header=0xAB len=8 bytes=AB 00 05 FF 92 80 01 00 expectsResp=true "
                        "remaining=0 queuedMs=200"),
              1u);
    // Out of quarantine, the key matches again.
    notify(kBatteryAnswer);
    EXPECT_EQ(countLogs("RX notify quarantined"), 1u);
    // The battery answer now counts as unmatched, since the active command is 0x92.
    EXPECT_EQ(countLogs("RX notify unmatched"), 1u);
    notify(kVersionAnswer);
    EXPECT_EQ(next.value(), kVersionAnswer);
}

// A three-byte command has no key, so its time-out carries no command byte and quarantines
// nothing; the stray battery answer is plain unmatched and the next command goes out with no
// pause.
TEST_F(CommandQueue, ShortCommandTimesOutWithoutKeyAndWithoutQuarantine) {
    auto& caller = submit(expecting("AB 00 01", 1.0));
    ASSERT_TRUE(waitSent(1));
    waitForTimeoutArmed();
    clock->advance(1s);
    expectError(caller, QZBLEError::commandTimedOut(std::nullopt));
    flush();
    notify(kBatteryAnswer);
    EXPECT_EQ(countLogs("RX notify unmatched"), 1u);
    EXPECT_EQ(countLogs("RX notify quarantined"), 0u);
    auto& next = submit(kBattery);
    ASSERT_TRUE(waitSent(2));  // at once: nothing in quarantine
    notify(kBatteryAnswer);
    EXPECT_EQ(next.value(), kBatteryAnswer);
    // The latency equals the one-second time-out.
    EXPECT_EQ(countLogs("RX timeout cmd=short remaining=0 latencyMs=1000"), 1u);
}

// The first ended ID belongs to the answered battery request; replaying its time-out while
// kVersion is active must neither log a time-out nor disturb kVersion.
TEST_F(CommandQueue, TimeOutOfAnEndedRequestDoesNothing) {
    UUID firstID;
    onEnded = [&](const UUID& id) {
        if (firstID == UUID()) firstID = id;
    };
    auto& first = submit(kBattery);
    ASSERT_TRUE(waitSent(1));
    notify(kBatteryAnswer);
    EXPECT_EQ(first.value(), kBatteryAnswer);
    auto& second = submit(kVersion);
    ASSERT_TRUE(waitSent(2));
    onQueue([&] { BLECommandQueueCoordinatorTestAccess::handleTimeout(*coordinator, firstID); });
    EXPECT_EQ(countLogs("RX timeout"), 0u);
    notify(kVersionAnswer);
    EXPECT_EQ(second.value(), kVersionAnswer);
}

// A time-out of zero seconds is accepted and fails the call as timed out without any clock
// advance.
TEST_F(CommandQueue, ZeroTimeOutEndsAtOnce) {
    auto& caller = submit(expecting("AB 00 03 FF 55 01", 0.0));
    expectError(caller, QZBLEError::commandTimedOut(0x55));
}

// ---- cancellation -----------------------------------------------------------------------------

TEST_F(CommandQueue, UnusableTimeOutsAreRefusedAtExecuteAndQueueNothing) {
    // execute runs on the test thread here; each unusable time-out (infinite, too large, negative
    // or NaN) throws protocolInvalid naming the time-out before anything is queued, sent, logged
    // or put to sleep on the clock.
    for (const double timeout : {std::numeric_limits<double>::infinity(), 1e300, -1.0, -0.001,
                                 std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(timeout);
        try {
            coordinator->execute(expecting("AB 00 04 FF 91 80 01", timeout));
            ADD_FAILURE() << "accepted";
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error.code(), QZBLEErrorCode::protocolInvalid);
            EXPECT_NE(std::string(error.what()).find("timeout"), std::string::npos) << error.what();
        }
    }
    flush();
    EXPECT_TRUE(sentFrames().empty());
    EXPECT_EQ(countLogs("TX enqueue"), 0u);
    EXPECT_EQ(clock->pendingCount(), 0u);

    // The queue is untouched: a sound command still goes out and is answered.
    auto& caller = submit(kBattery);
    ASSERT_TRUE(waitSent(1));
    notify(kBatteryAnswer);
    EXPECT_EQ(caller.value(), kBatteryAnswer);
}

TEST_F(CommandQueue, CancellingAPendingRequestLeavesTheActiveOneAlone) {
    auto& active = submit(kBattery);
    ASSERT_TRUE(waitSent(1));
    auto& pending = submitQueued(kVersion);
    // Cancelling the queued kVersion ends it alone; the active battery command still takes its
    // answer.
    pending.cancel();
    expectCancelled(pending);
    notify(kBatteryAnswer);
    EXPECT_EQ(active.value(), kBatteryAnswer);
    // Removing a pending request quarantines nothing: the next command goes out at once.
    auto& next = submit(kDeviceSize);
    ASSERT_TRUE(waitSent(2));
    EXPECT_EQ(sentFrames(), (std::vector<Bytes>{kBattery.data, kDeviceSize.data}));
    notify(hex("EA 00 04 00 14 01"));
    EXPECT_TRUE(next.value());
    // Three requests ended: the battery command, the cancelled kVersion and kDeviceSize.
    EXPECT_EQ(endedCount(), 3u);
}

TEST_F(CommandQueue, CancellingTheActiveRequestQuarantinesItsKeyAndPauses) {
    auto& active = submit(kBattery);
    ASSERT_TRUE(waitSent(1));
    auto& next = submitQueued(kVersion);
    active.cancel();
    expectCancelled(active);
    flush();
    // The cancelled command's answer hits its quarantined key.
    notify(kBatteryAnswer);
    EXPECT_EQ(countLogs("RX notify quarantined"), 1u);
    // The clock has not moved since the cancellation, so the pause runs from it: nothing at 299
    // ms, kVersion at 300 ms.
    advance(299ms);
    EXPECT_EQ(sentFrames().size(), 1u);
    advance(1ms);
    ASSERT_TRUE(waitSent(2));
    notify(kVersionAnswer);
    EXPECT_EQ(next.value(), kVersionAnswer);
}

TEST_F(CommandQueue, AnswerArrivingAfterTheCallerWasCancelledIsNotDelivered) {
    auto& active = submit(kBattery);
    ASSERT_TRUE(waitSent(1));
    // Hold the queue so that the answer is handled before the cancellation's own job.
    const auto gate = holdQueue();
    // Queue order is now gate, this answer, then the job that cancel queues.
    queue->async([this] { coordinator->handleNotification(kBatteryAnswer); });
    active.cancel();
    gate->release();
    expectCancelled(active);
    flush();
    // Although the answer ran first, the caller ended as cancelled and the answer was logged
    // neither as matched nor as any kind of notification.
    EXPECT_EQ(countLogs("RX matched"), 0u);
    EXPECT_EQ(countLogs("RX notify"), 0u);
    notify(kBatteryAnswer);  // the key is in quarantine
    EXPECT_EQ(countLogs("RX notify quarantined"), 1u);
    auto& next = submitQueued(kVersion);
    // kVersion still waits out the quarantine left by the cancellation.
    EXPECT_EQ(countLogs("TX queue delayed by response quarantine pending=1"), 1u);
    advance(300ms);
    ASSERT_TRUE(waitSent(2));
    notify(kVersionAnswer);
    EXPECT_EQ(next.value(), kVersionAnswer);
}

TEST_F(CommandQueue, CancellationAfterTheRequestEndedChangesNothing) {
    // The hook reads caller, which is assigned before any answer is sent, so it is set when the
    // request ends.
    Caller* caller = nullptr;
    // The request is marked ended before its caller is resumed; cancelling in between loses.
    onEnded = [&](const UUID&) { caller->cancel(); };
    caller = &submit(kBattery);
    ASSERT_TRUE(waitSent(1));
    notify(kBatteryAnswer);
    EXPECT_EQ(caller->value(), kBatteryAnswer);
    flush();
    // No quarantine either: the next command goes out at once.
    onEnded = nullptr;
    auto& next = submit(kBattery);
    ASSERT_TRUE(waitSent(2));
    notify(kBatteryAnswer);
    EXPECT_EQ(next.value(), kBatteryAnswer);
}

TEST_F(CommandQueue, AlreadyCancelledCallerCreatesNoRequest) {
    // Cancels its own task before calling execute, so execute throws cancelled without enqueuing,
    // logging or reporting an ended request.
    async::Task<Result> cancelledFirst([this] {
        async::detail::currentTaskState()->cancel();
        return coordinator->execute(kVersion);
    });
    expectError(cancelledFirst, QZBLEError::cancelledMessage("BLE command cancelled"));
    flush();
    EXPECT_EQ(countLogs("TX enqueue"), 0u);
    EXPECT_EQ(endedCount(), 0u);
}

// ---- failures ---------------------------------------------------------------------------------

TEST_F(CommandQueue, SendErrorFailsTheRequestAndTheNextGoesOutAtOnce) {
    onSend = [](const BLECommand& command) {
        // Only the battery frame's send throws.
        if (command.data[4] == 0x91) throw std::runtime_error("write failed");
    };
    auto& blocker = submit(kDeviceSize);
    ASSERT_TRUE(waitSent(1));
    auto& failing = submitQueued(kBattery);
    auto& next = submitQueued(kVersion);
    // Answering kDeviceSize makes the queue send the battery frame, whose send error reaches that
    // caller as the thrown runtime_error itself; kVersion then goes out with no quarantine.
    notify(hex("EA 00 04 00 14 01"));
    EXPECT_TRUE(blocker.value());
    EXPECT_THROW(failing.value(), std::runtime_error);
    // Three frames, because the failed battery frame was recorded before onSend threw.
    ASSERT_TRUE(waitSent(3));
    notify(kVersionAnswer);
    EXPECT_EQ(next.value(), kVersionAnswer);
}

TEST_F(CommandQueue, CharacteristicErrorFailsOnlyTheActiveRequest) {
    auto& active = submit(kBattery);
    ASSERT_TRUE(waitSent(1));
    auto& pending = submitQueued(kVersion);
    onQueue(
        [&] { coordinator->failActiveRequest(std::make_exception_ptr(QZBLEError::notifySetupFailed())); });
    // failActiveRequest gives the error to the active caller only.
    expectError(active, QZBLEError::notifySetupFailed());
    notify(kBatteryAnswer);
    // The failed command's key is quarantined like a timed-out one.
    EXPECT_EQ(countLogs("RX notify quarantined"), 1u);
    onQueue(
        [&] { coordinator->failActiveRequest(std::make_exception_ptr(QZBLEError::writeFailed())); });  // idle
    // kVersion goes out once the 300 ms pause ends.
    advance(300ms);
    ASSERT_TRUE(waitSent(2));
    notify(kVersionAnswer);
    EXPECT_EQ(pending.value(), kVersionAnswer);
}

TEST_F(CommandQueue, TerminalDrainFailsEverythingOnceAndForever) {
    auto& active = submit(kBattery);
    ASSERT_TRUE(waitSent(1));
    auto& pending = submitQueued(kVersion);
    const auto logsBefore = logTexts().size();
    onQueue([&] { coordinator->failAll(std::make_exception_ptr(QZBLEError::notConnected())); });
    // The second drain changes nothing: every caller keeps the first error.
    onQueue([&] { coordinator->failAll(std::make_exception_ptr(QZBLEError::clientClosed())); });
    expectError(active, QZBLEError::notConnected());
    expectError(pending, QZBLEError::notConnected());
    EXPECT_EQ(endedCount(), 2u);
    auto& later = submit(kDeviceSize);
    // After the drain, execute fails at once with the first drain's error.
    expectError(later, QZBLEError::notConnected());
    notify(kBatteryAnswer);
    EXPECT_EQ(logTexts().size(), logsBefore);  // drained silently, notifications ignored
    EXPECT_EQ(sentFrames().size(), 1u);
    EXPECT_EQ(endedCount(), 2u);  // the refused call never became a request
    // No time-out is left sleeping.
    EXPECT_TRUE(clock->waitForPending(0));
}

TEST_F(CommandQueue, TerminalDrainOfACancelledRequestGivesTheTerminalError) {
    auto& active = submit(kBattery);
    ASSERT_TRUE(waitSent(1));
    const auto gate = holdQueue();
    queue->async([this] { coordinator->failAll(std::make_exception_ptr(QZBLEError::notConnected())); });
    active.cancel();  // its cancelRequest job runs after the drain
    gate->release();
    // The drain ran before the cancel job, so the caller gets notConnected rather than cancelled.
    expectError(active, QZBLEError::notConnected());
}

// ---- threads ----------------------------------------------------------------------------------

TEST_F(CommandQueue, ConcurrentCallersEachGetTheirOwnAnswerInOrderOfTheQueue) {
    // The responder answers every command right after it was written, echoing its payload.
    onSend = [this](const BLECommand& command) {
        // The echo runs on a later queue turn, not inside the send callback, and repeats the frame
        // unchanged so it matches its own key.
        queue->async([self = coordinator, answer = command.data] { self->handleNotification(answer); });
    };
    constexpr int kThreads = 6;
    constexpr int kPerThread = 40;
    std::vector<async::Task<int>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([this, t] {
            int ok = 0;
            for (int i = 0; i < kPerThread; ++i) {
                // Bytes 5 and 6 make every frame unique, so comparing the result with data proves
                // each caller got its own echo.
                const Bytes data{
                    0xAB, 0x00, 0x04, 0xFF, 0x91, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)};
                if (coordinator->execute(BLECommand{data, false, true, std::nullopt, std::nullopt, 5.0}) ==
                    data)
                    ++ok;
            }
            return ok;
        });
    }
    for (auto& worker : workers) EXPECT_EQ(worker.value(), kPerThread);
    // 6 threads times 40 calls gives 240 frames sent and 240 requests ended.
    EXPECT_EQ(sentFrames().size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(endedCount(), static_cast<std::size_t>(kThreads * kPerThread));
    // No notification went unmatched or quarantined.
    EXPECT_EQ(countLogs("RX notify"), 0u);
}

TEST_F(CommandQueue, CancellationRacingTheAnswerResumesEachCallerOnce) {
    for (int round = 0; round < 40; ++round) {
        auto& caller = submit(kBattery);
        ASSERT_TRUE(waitSent(static_cast<std::size_t>(round) + 1));
        // The cancel runs on another task while the answer is queued, so either may win.
        async::Task<void> canceller([&caller] { caller.cancel(); });
        queue->async([this] { coordinator->handleNotification(kBatteryAnswer); });
        canceller.wait();
        try {
            // Either outcome is accepted: the answer if it matched first, cancellation otherwise.
            EXPECT_EQ(caller.value(), kBatteryAnswer);
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error, QZBLEError::cancelledMessage("BLE command cancelled"));
        }
        flush();
        // If cancellation won, the key is quarantined; 300 ms clears it so the next round's send
        // is not held.
        advance(300ms);  // leave any quarantine behind
        flush();
    }
    // Each round ended its request exactly once.
    EXPECT_EQ(endedCount(), 40u);
}

}  // namespace
}  // namespace qzble
