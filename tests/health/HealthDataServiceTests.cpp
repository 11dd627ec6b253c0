// The health service: its requests, the completion waits on the manual clock, and a whole sync
// against the virtual wearable over a real transport session.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

#include "common/Eventually.hpp"
#include "common/HexFrames.hpp"
#include "common/RecordingLogger.hpp"
#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/detail/DropWarning.hpp"
#include "qzble/services/health/HealthDataService.hpp"
#include "qzble/support/Hex.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableHealth.hpp"

namespace qzble {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using testing::hexFrame;

constexpr std::uint64_t kWait = 3'000'000'000;

Calendar zone(const char* name) {
    return Calendar(*TimeZone::named(name));
}

/// Records every command; can refuse them or hold the first one until released.
class RecordingExecutor final : public BLECommandExecutor {
  public:
    std::optional<Bytes> execute(const BLECommand& command) override {
        std::unique_lock lock(mutex_);
        if (refuse_) throw *refuse_;
        sent_.push_back(hexString(command.data));
        changed_.notify_all();
        if (holdNext_) {
            holdNext_ = false;
            changed_.wait(lock, [&] { return released_; });
        }
        return std::nullopt;
    }
    void writeRaw(const Bytes&) override {}

    std::vector<std::string> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void refuse(QZBLEError error) {
        std::lock_guard lock(mutex_);
        refuse_ = std::move(error);
    }
    void holdNext() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool waitForSent(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return sent_.size() >= count; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> sent_;
    std::optional<QZBLEError> refuse_;
    bool holdNext_ = false;
    bool released_ = false;
};

std::string kind(const HealthDataEvent& event) {
    if (event.is<HealthDataEvent::AllDataComplete>()) return "allDataComplete";
    if (event.is<HealthDataEvent::SleepDataComplete>()) return "sleepDataComplete";
    if (event.is<HealthDataEvent::OneHeartRate>()) return "heart";
    if (event.is<HealthDataEvent::RespiratoryRate>()) return "respiratory";
    if (event.is<HealthDataEvent::OneBloodOxygen>()) return "oxygen";
    if (event.is<HealthDataEvent::SleepRecord>()) return "sleepRecord";
    if (event.is<HealthDataEvent::Sleep>()) return "sleep";
    if (event.is<HealthDataEvent::OnHourData>()) return "onHourData";
    if (event.is<HealthDataEvent::BloodSugar>()) return "sugar";
    return "other";
}

/// Waits (in real time, bounded) for another thread's progress; never for a time-out under test.
bool until(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

class HealthServiceTest : public ::testing::Test {
  protected:
    void TearDown() override {
        frames.finish();
        service.reset();
    }

    /// Hands a frame to the service as the session's hub would.
    void receive(const std::string& frame) { frames.yield(hexFrame(frame)); }

    std::vector<std::string> nextKinds(std::size_t count) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < count; ++i) {
            auto event = service->events().next();
            if (!event) break;
            out.push_back(kind(*event));
        }
        return out;
    }

    /// A frame that gives one event and re-arms nothing; once its event is read, the consumer
    /// has finished every frame before it.
    std::vector<std::string> settle() {
        receive("AB 00 04 FF 31 11 62");
        return nextKinds(1);
    }

    async::ManualClockScope clock;
    std::shared_ptr<RecordingExecutor> executor = std::make_shared<RecordingExecutor>();
    async::AsyncStream<Bytes>::Continuation frames;
    std::unique_ptr<HealthDataService> service = [&] {
        auto [stream, continuation] = async::AsyncStream<Bytes>::makeStream();
        frames = continuation;
        // 12 June 2024 10:30 in Berlin.
        return std::make_unique<HealthDataService>(
            executor, std::move(stream), kWait,
            [] { return system_clock::time_point(std::chrono::seconds(1'718'181'000)); },
            zone("Europe/Berlin"));
    }();
};

const std::string kHeartAt1030 = "AB 00 09 FF 51 11 18 03 05 0A 1E 48";  // kind 0x11: a trigger
const std::vector<std::string> kHeartEvents{"heart", "respiratory"};
const std::string kSleepFrame = "AB 00 0B FF 52 80 18 03 05 01 1E 02 00 5A";

TEST_F(HealthServiceTest, ABurstEndsWithOneCompletionAFullWaitAfterItsLastTriggeringFrame) {
    for (int i = 0; i < 3; ++i) {
        receive(kHeartAt1030);
        EXPECT_EQ(nextKinds(2), kHeartEvents);
        EXPECT_EQ(settle(), std::vector<std::string>{"oxygen"});
        EXPECT_EQ(clock->pendingCount(), 1u);  // one wait, restarted by each frame
        clock->advance(1s);
    }
    // The last frame came 1 s ago: 2 s more to go.
    clock->advance(1999ms);
    EXPECT_EQ(clock->pendingCount(), 1u);
    // Frames without a trigger are delivered at once and do not delay the completion.
    EXPECT_EQ(settle(), std::vector<std::string>{"oxygen"});
    clock->advance(1ms);
    EXPECT_EQ(clock->pendingCount(), 0u);
    EXPECT_EQ(nextKinds(1), std::vector<std::string>{"allDataComplete"});
}

TEST_F(HealthServiceTest, SleepFramesEndBothTheSleepAndTheDataSync) {
    receive(kSleepFrame);
    EXPECT_EQ(nextKinds(2), (std::vector<std::string>{"sleepRecord", "sleep"}));
    settle();
    clock->advance(2s);
    receive(kSleepFrame);
    nextKinds(2);
    settle();
    EXPECT_EQ(clock->pendingCount(), 2u);
    clock->advance(2999ms);
    EXPECT_EQ(clock->pendingCount(), 2u);
    clock->advance(1ms);
    const auto completions = nextKinds(2);
    EXPECT_EQ(std::multiset<std::string>(completions.begin(), completions.end()),
              (std::multiset<std::string>{"allDataComplete", "sleepDataComplete"}));
}

TEST_F(HealthServiceTest, FramesThatCannotTriggerNeverArmAWait) {
    const char* frames[] = {
        "AB 00 09 FF 51 11 18 03 05 0A 1E 00",  // trigger kind, but no events (heart rate 0)
        "AB 00 09 FF 09 80 18 03 05 0A 1E 48",  // heart rate outside a sync
        "AB 00 02 FF 51",                       // shorter than 6 bytes
        "EA 00 06 00 2A 01 18 03 05",           // extended frame (sleep apnea)
        "AB 00 11 FF 51 09 00 01 00 02 00 03 00 04 00 05 00 06 00 07",  // kind 0x09: no trigger
        "AB 00 04 FF 99",                                               // not health data
    };
    for (const char* frame : frames) receive(frame);
    // Only the heart rate and the apnea frame give events.
    EXPECT_EQ(nextKinds(3), (std::vector<std::string>{"heart", "respiratory", "other"}));
    settle();
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(HealthServiceTest, ATriggeringFrameWithoutEventsDoesNotRestartTheWait) {
    receive(kHeartAt1030);
    nextKinds(2);
    settle();
    clock->advance(2s);
    receive("AB 00 09 FF 51 11 18 03 05 0A 1E 00");
    settle();
    clock->advance(1s);
    EXPECT_EQ(nextKinds(1), std::vector<std::string>{"allDataComplete"});
}

TEST_F(HealthServiceTest, TheEndOfTheRawStreamWithdrawsThePendingCompletions) {
    receive(kSleepFrame);
    nextKinds(2);
    settle();
    EXPECT_EQ(clock->pendingCount(), 2u);
    frames.finish();
    EXPECT_TRUE(until([&] { return clock->pendingCount() == 0; }));
    clock->advance(10s);
    // The stream is still open while the service lives; releasing the service ends it with
    // nothing more delivered.
    auto events = std::move(service->events());
    service.reset();
    EXPECT_FALSE(events.next());
}

TEST_F(HealthServiceTest, SyncAllAsksForTheLastSevenDaysInThePhonesZone) {
    service->syncAll();
    EXPECT_EQ(executor->sent(),
              (std::vector<std::string>{"AB 00 0E FF 51 80 00 18 06 05 0A 1E 18 06 05 0A 1E",
                                        "AB 00 07 FF 52 80 18 06 05", "EA 00 06 00 2A 01 18 06 05"}));
}

TEST_F(HealthServiceTest, SyncSinceAStartTheDeviceCannotTakeSendsNothing) {
    // The first instant of 1970 is still 1969 in New York.
    auto [stream, continuation] = async::AsyncStream<Bytes>::makeStream();
    HealthDataService newYork(executor, std::move(stream), kWait, nullptr, zone("America/New_York"));
    EXPECT_THROW(newYork.syncDataSinceTimeMillis(0), std::invalid_argument);
    EXPECT_TRUE(executor->sent().empty());
    continuation.finish();
}

TEST_F(HealthServiceTest, ARefusedCommandStopsTheSyncAndReachesTheCaller) {
    executor->refuse(QZBLEError::disconnectedDuringCommand());
    EXPECT_THROW(service->syncData(std::nullopt), QZBLEError);
    EXPECT_TRUE(executor->sent().empty());
}

TEST_F(HealthServiceTest, ListFormsDeriveTheirSummaries) {
    service->sendBloodSugar({5.0, 4.2, 12.0});
    service->sendBreathe({});
    service->sendWeight({70.0, 70.5, 69.0});
    service->sendWeight({70.5, 70.0});
    service->sendWeight({70.5});
    service->sendBodyFat({21, 22, 23, 24, 25, 26, 27, 28, 29});
    service->sendBMI(170, {70.0});
    service->sendBmi(170, {70.0});
    service->sendWater(55, 1, 2, {55, 56});
    service->syncSleepApnea(std::int64_t{1'709'607'600'000}, *TimeZone::named("Asia/Tokyo"));
    service->setHeartIntervalEnabled(true, 2);
    const auto sent = executor->sent();
    ASSERT_EQ(sent.size(), 11u);
    std::string zeros;
    for (int i = 0; i < 21; ++i) zeros += " 00";
    EXPECT_EQ(sent[0], "AB 00 20 FF C8 01 04 02 0C 00 01 05 04 0C" + zeros);
    EXPECT_EQ(sent[1].substr(0, 26), "AB 00 1E FF C8 02 00 00 00");
    EXPECT_EQ(sent[2].substr(0, 35), "AB 00 15 FF C8 03 46 00 01 02 46 00");
    EXPECT_EQ(sent[3].substr(0, 26), "AB 00 15 FF C8 03 46 05 00");
    EXPECT_EQ(sent[4].substr(0, 26), "AB 00 15 FF C8 03 46 05 00");
    EXPECT_EQ(sent[5], "AB 00 0D FF C8 04 15 01 02 15 16 17 18 19 1A 1B");
    EXPECT_EQ(sent[6], "AB 00 0D FF C8 06 18 00 02 18 00 00 00 00 00 00");
    EXPECT_EQ(sent[7], sent[6]);
    EXPECT_EQ(sent[8], "AB 00 0D FF C8 07 37 01 02 37 38 00 00 00 00 00");
    EXPECT_EQ(sent[9], "EA 00 06 00 2A 01 18 03 05");
    EXPECT_EQ(sent[10], "EA 00 05 00 18 01 01 02");
}

TEST_F(HealthServiceTest, ARequestInFlightDoesNotHoldUpAnother) {
    executor->holdNext();
    async::Task<void> first([&] { service->startOneKeyMeasurement(); });
    ASSERT_TRUE(executor->waitForSent(1));
    service->setPowerSavingMode(true);  // returns while the first is still being written
    EXPECT_FALSE(first.isFinished());
    executor->release();
    first.value();
    EXPECT_EQ(executor->sent(), (std::vector<std::string>{"AB 00 04 FF 32 80 01", "AB 00 04 FF 96 80 01"}));
}

// ---- against the virtual wearable ---------------------------------------------------------------

// A host that never reads the events loses the oldest ones, not memory, and is told once per
// thousand dropped.
TEST(HealthServiceBound, AnUnreadEventStreamKeepsTheNewestAndWarnsOncePerThousandDrops) {
    constexpr int kSent = 3025;  // the last frame is the 2001st dropped
    auto logger = std::make_shared<test::RecordingLogger>();
    auto [stream, frames] = async::AsyncStream<Bytes>::makeStream();
    const auto now = [] { return system_clock::time_point(std::chrono::seconds(1'718'181'000)); };
    HealthDataService service(std::make_shared<RecordingExecutor>(), std::move(stream), kWait, now,
                              zone("Europe/Berlin"), logger);
    const auto oxygen = [](int i) { return 1 + i % 200; };  // a live blood-oxygen value: never 0
    const auto frame = [&](int i) {
        return Bytes{0xAB, 0x00, 0x04, 0xFF, 0x31, 0x11, static_cast<std::uint8_t>(oxygen(i))};
    };
    for (int i = 0; i < kSent; ++i) frames.yield(frame(i));
    ASSERT_TRUE(testing::eventually(
        [&] { return logger->contains("health event stream full, events dropped: 2001"); }));
    EXPECT_EQ(logger->linesContaining("health event stream full").size(), 3u);  // 1st, 1001st, 2001st

    auto& events = service.events();
    for (int i = kSent - static_cast<int>(detail::kHostStreamCapacity); i < kSent; ++i) {
        const auto event = events.next();
        ASSERT_TRUE(event);
        const auto* measured = event->get_if<HealthDataEvent::OneBloodOxygen>();
        ASSERT_TRUE(measured);
        ASSERT_EQ(measured->record->oxygen, oxygen(i)) << i;
    }
    EXPECT_THROW(events.next(std::chrono::nanoseconds(0)), async::TimeoutError);
}

class HealthWearableTest : public test::TransportTest {
  protected:
    void TearDown() override {
        TransportTest::TearDown();
        if (wearable) {
            QZBLEDevice device;
            device.id = wearable->identifier();
            transport->disconnect(device);
        }
    }

    std::shared_ptr<sim::VirtualWearable> wearable = [&] {
        sim::VirtualWearableConfig config;
        config.notificationSize = 244;  // whole frames: the service reads reassembled frames
        return sim::VirtualWearable::make(simulatedRadio, config);
    }();
    std::shared_ptr<sim::WearableHealth> store = sim::WearableHealth::install(*wearable);
};

TEST_F(HealthWearableTest, SyncsStoredRecordsFromTheStartAndReportsCompletion) {
    // Stored in the watch: two days; the sync asks from 5 June 2024 10:30 on (a week before now).
    store->storeRecord({24, 6, 4, 9, 0}, sim::HealthFrames::storedHeartRate({24, 6, 4, 9, 0}, 60));
    store->storeRecord({24, 6, 5, 11, 0},
                       sim::HealthFrames::storedHourlySummary({24, 6, 5, 11, 0}, 1200, 45, 70));
    store->storeRecord({24, 6, 5, 11, 5}, sim::HealthFrames::storedBloodOxygen({24, 6, 5, 11, 5}, 97));
    store->storeSleep({24, 6, 5, 0, 0}, sim::HealthFrames::sleepSegment({24, 6, 5, 23, 10}, 2, 95));

    QZBLEDevice device;
    device.id = wearable->identifier();
    auto session = transport->connectSession(device, connectOptions());
    HealthDataService service(
        session.executor, std::move(session.rawDataStream), kWait,
        [] { return system_clock::time_point(std::chrono::seconds(1'718'181'000)); }, zone("Europe/Berlin"));

    service.syncAll();
    EXPECT_TRUE(test::eventually(*queue, [&] { return wearable->receivedFrames(0xEA, 0x2A).size() == 1; }));
    EXPECT_EQ(wearable->receivedFrames(0xAB, 0x51).size(), 1u);
    EXPECT_EQ(wearable->receivedFrames(0xAB, 0x52).size(), 1u);

    std::vector<std::string> kinds;
    for (int i = 0; i < 5; ++i) kinds.push_back(kind(*service.events().next()));
    // The hourly summary (with its estimated blood sugar), the oxygen value, then the sleep segment;
    // the record from before the start stays in the watch.
    EXPECT_EQ(kinds, (std::vector<std::string>{"onHourData", "sugar", "oxygen", "sleepRecord", "sleep"}));

    // A live value the watch pushes: once it is read, the frames before it have armed their waits.
    wearable->sendFrame(hexFrame("AB 00 04 FF 31 11 62"));
    EXPECT_EQ(kind(*service.events().next()), "oxygen");
    clock->advance(3s);
    std::multiset<std::string> completions;
    for (int i = 0; i < 2; ++i) completions.insert(kind(*service.events().next()));
    EXPECT_EQ(completions, (std::multiset<std::string>{"allDataComplete", "sleepDataComplete"}));

    // A one-key measurement is answered at once; a disconnect ends the service's reading.
    store->setOneKeyResult(sim::HealthFrames::oneKeyValues(72, 98, 0, 0));
    service.startOneKeyMeasurement();
    EXPECT_EQ(kind(*service.events().next()), "heart");
    EXPECT_EQ(kind(*service.events().next()), "oxygen");
    transport->disconnect(*session.connectionToken);
    EXPECT_THROW(service.setPowerSavingMode(true), QZBLEError);
}

}  // namespace
}  // namespace qzble
