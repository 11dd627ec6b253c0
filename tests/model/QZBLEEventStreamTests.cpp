/*
 * Tests the hub that fans each emitted event out to every stream subscribed at that moment, so
 * later subscribers miss earlier events. finish() and hub destruction end all streams. Cancelling,
 * dropping or cancelling the consuming task removes a subscriber at once. A subscriber may emit
 * and cancel from inside its own receive loop, and fed subscribers filter events into their own
 * buffered stream. A stress run checks per-emitter order and shutdown under concurrent use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "qzble/async/Task.hpp"
#include "qzble/model/QZBLEEventStream.hpp"

namespace qzble {
namespace {

using Events = async::AsyncStream<QZBLEEvent>;

// Event number `seq` of emitter `emitter`, so that receivers can check per-emitter order.
QZBLEEvent numbered(std::uint8_t emitter, std::uint32_t seq) {
    // Packs the emitter byte, then the low 24 bits of seq with the high byte first. For example,
    // seq 2000 is 0x0007D0 and becomes bytes {emitter, 0x00, 0x07, 0xD0}.
    return QZBLEEvent::RawDataReceived{Bytes{emitter, static_cast<std::uint8_t>(seq >> 16),
                                             static_cast<std::uint8_t>(seq >> 8),
                                             static_cast<std::uint8_t>(seq)}};
}

std::pair<std::uint8_t, std::uint32_t> decode(const QZBLEEvent& event) {
    // Only valid for events built by numbered(): get_if must find a raw-data payload of at least
    // four bytes.
    const auto& d = event.get_if<QZBLEEvent::RawDataReceived>()->data;
    return {d[0], (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) | d[3]};
}

// Everything left in the stream until it ends; fails the test instead of hanging forever.
std::vector<QZBLEEvent> drain(Events& events) {
    // The stream moves into a shared pointer, so the worker thread owns it and the caller's stream
    // is left empty.
    auto shared = std::make_shared<Events>(std::move(events));
    auto result = std::async(std::launch::async, [shared] {
        std::vector<QZBLEEvent> got;
        while (auto e = shared->next()) got.push_back(std::move(*e));
        return got;
    });
    // Aborting rather than returning matters, because a std::async future blocks in its destructor
    // until its task ends, so a hung reader would otherwise stall the whole run.
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "subscriber stream never ended";
        std::abort();
    }
    return result.get();
}

const QZBLEEvent kScanCancelled = QZBLEEvent::ScanCancelled{};
const QZBLEEvent kBattery = QZBLEEvent::BatteryUpdated{QZBattery{42}};

TEST(QZBLEEventStream, DeliversToEverySubscriberRegisteredAtEmission) {
    QZBLEEventStream hub;
    hub.emit(kBattery);  // nobody listens: lost
    auto first = hub.stream();
    hub.emit(numbered(0, 1));
    auto second = hub.stream();
    hub.emit(numbered(0, 2));
    hub.emit(kScanCancelled);
    hub.finish();

    // first subscribed before event 1, but second subscribed only before event 2, so second misses
    // numbered(0, 1).
    EXPECT_EQ(drain(first), (std::vector<QZBLEEvent>{numbered(0, 1), numbered(0, 2), kScanCancelled}));
    EXPECT_EQ(drain(second), (std::vector<QZBLEEvent>{numbered(0, 2), kScanCancelled}));
}

TEST(QZBLEEventStream, RefusesEverythingOnceFinished) {
    QZBLEEventStream hub;
    auto before = hub.stream();
    hub.finish();
    hub.finish();  // no further effect
    hub.emit(kBattery);
    auto after = hub.stream();
    EXPECT_TRUE(drain(before).empty());
    EXPECT_TRUE(drain(after).empty());
    // After finish, neither the earlier stream nor one requested afterwards stays registered.
    EXPECT_EQ(hub.subscriberCount(), 0u);
}

TEST(QZBLEEventStream, EndedSubscribersAreRemovedAndOthersKeepReceiving) {
    QZBLEEventStream hub;
    auto staying = hub.stream();
    auto cancelled = hub.stream();
    auto dropped = std::make_unique<Events>(hub.stream());
    ASSERT_EQ(hub.subscriberCount(), 3u);

    cancelled.cancel();
    dropped.reset();
    // Both cancel() and destroying the stream unregister immediately, before any further emit.
    EXPECT_EQ(hub.subscriberCount(), 1u);

    hub.emit(kBattery);
    EXPECT_EQ(cancelled.next(), std::nullopt);
    hub.finish();
    EXPECT_EQ(drain(staying), std::vector<QZBLEEvent>{kBattery});
}

TEST(QZBLEEventStream, CancellingTheConsumingTaskRemovesTheSubscriber) {
    QZBLEEventStream hub;
    auto events = std::make_shared<Events>(hub.stream());
    std::promise<void> gotFirst;
    // The promise is set on the first event, so the test knows the consumer is running before it
    // cancels the task.
    async::Task<int> consumer([events, &gotFirst] {
        int count = 0;
        while (events->next()) {
            if (++count == 1) gotFirst.set_value();
        }
        return count;
    });
    hub.emit(kBattery);
    gotFirst.get_future().wait();
    consumer.cancel();               // the consumer is blocked in next(), or about to be
    // A count of 1 shows that the cancelled task's next() returned empty instead of blocking.
    EXPECT_EQ(consumer.value(), 1);  // its stream ended
    EXPECT_EQ(hub.subscriberCount(), 0u);
}

TEST(QZBLEEventStream, ASubscriberMayEmitAndEndItsOwnStreamWhileReceiving) {
    QZBLEEventStream hub;
    auto reactor = std::make_shared<Events>(hub.stream());
    auto observer = hub.stream();
    // While receiving, the reactor emits back into the hub and cancels its own stream; the test
    // expects both to complete without deadlock.
    async::Task<void> reacting([&hub, reactor] {
        while (auto e = reactor->next()) {
            if (*e == kBattery) {
                hub.emit(kScanCancelled);
                reactor->cancel();
            }
        }
    });
    hub.emit(kBattery);
    reacting.value();
    EXPECT_EQ(hub.subscriberCount(), 1u);
    hub.finish();
    // Two emitters (the test and the reactor), so the observer may see the two in either order.
    const auto seen = drain(observer);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), kBattery), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), kScanCancelled), 1);
}

TEST(QZBLEEventStream, DestroyingTheHubEndsItsSubscribers) {
    auto hub = std::make_unique<QZBLEEventStream>();
    auto kept = hub->stream();
    auto cancelledLater = hub->stream();
    hub->emit(kBattery);
    // The already buffered kBattery must still be delivered after the hub is gone, and then the
    // stream ends.
    hub.reset();
    EXPECT_EQ(drain(kept), std::vector<QZBLEEvent>{kBattery});
    cancelledLater.cancel();  // its termination handler must not touch the destroyed hub
}

TEST(QZBLEEventStream, AFedSubscriberTakesWhatItsPickGivesAndLeavesWithItsStream) {
    QZBLEEventStream hub;
    // Keeps the newest two battery levels; everything else is turned away as it is emitted.
    auto [levels, feed] = async::AsyncStream<std::int64_t>::makeStream(async::BufferingPolicy::newest(2));
    int dropped = 0;
    // subscribe takes the feed, a pick that maps an event to an optional value, and a callback run
    // each time a picked value is turned away.
    hub.subscribe<std::int64_t>(
        feed,
        [](const QZBLEEvent& event) -> std::optional<std::int64_t> {
            if (const auto* battery = event.get_if<QZBLEEvent::BatteryUpdated>())
                return battery->battery.percent;
            return std::nullopt;
        },
        [&dropped] { ++dropped; });
    for (std::int64_t level : {10, 20, 30}) {
        hub.emit(numbered(0, 1));
        hub.emit(QZBLEEvent::BatteryUpdated{QZBattery{level}});
    }
    // Three levels arrive and none is read, so the newest(2) buffer keeps 20 and 30 and turns away
    // 10 once. The three raw events the pick rejects are not counted.
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(levels.next(), 20);
    EXPECT_EQ(levels.next(), 30);
    levels.cancel();
    EXPECT_EQ(hub.subscriberCount(), 0u);

    // One fed after the end is finished at once; one fed before it ends with it.
    auto [later, laterFeed] = async::AsyncStream<std::int64_t>::makeStream();
    hub.subscribe<std::int64_t>(laterFeed, [](const QZBLEEvent&) { return std::optional<std::int64_t>(1); });
    hub.finish();
    EXPECT_EQ(later.next(), std::nullopt);
    auto [after, afterFeed] = async::AsyncStream<std::int64_t>::makeStream();
    hub.subscribe<std::int64_t>(afterFeed, [](const QZBLEEvent&) { return std::optional<std::int64_t>(1); });
    EXPECT_EQ(after.next(), std::nullopt);
}

// Emitters, subscribers that come and go, and a finish, all at once.
TEST(QZBLEEventStreamConcurrency, SubscribeEmitCancelAndFinishTogether) {
    // Each main emitter sends sequence numbers 0 to 1999; emitter number 4 (kEmitters) is left for
    // the late emitter.
    constexpr int kEmitters = 4;
    constexpr std::uint32_t kPerEmitter = 2000;
    constexpr int kSteadySubscribers = 3;
    constexpr int kChurners = 3;

    QZBLEEventStream hub;
    std::vector<Events> steady;
    // These register before any emission, so each must end up with every event of emitters 0 to 3,
    // in order.
    for (int i = 0; i < kSteadySubscribers; ++i) steady.push_back(hub.stream());

    std::vector<std::future<std::vector<QZBLEEvent>>> steadyResults;
    for (auto& s : steady) {
        auto shared = std::make_shared<Events>(std::move(s));
        steadyResults.push_back(std::async(std::launch::async, [shared] {
            std::vector<QZBLEEvent> got;
            while (auto e = shared->next()) got.push_back(std::move(*e));
            return got;
        }));
    }

    std::atomic<bool> emitting{true};
    std::atomic<int> orderViolations{0};
    std::vector<std::thread> churners;
    for (int c = 0; c < kChurners; ++c) {
        // Each churner subscribes, reads up to 20 events while checking that sequence numbers rise
        // per emitter, then drops the stream. After finish, next() ends at once and the loop keeps
        // resubscribing until emitting turns false.
        churners.emplace_back([&] {
            while (emitting.load()) {
                auto events = hub.stream();
                std::map<std::uint8_t, std::uint32_t> last;
                for (int n = 0; n < 20; ++n) {
                    auto e = events.next();
                    if (!e) break;
                    const auto [emitter, seq] = decode(*e);
                    if (last.contains(emitter) && seq <= last[emitter]) ++orderViolations;
                    last[emitter] = seq;
                }
                // Dropping `events` here cancels it mid-stream.
            }
        });
    }

    std::vector<std::thread> emitters;
    for (int k = 0; k < kEmitters; ++k) {
        emitters.emplace_back([&hub, k] {
            for (std::uint32_t i = 0; i < kPerEmitter; ++i)
                hub.emit(numbered(static_cast<std::uint8_t>(k), i));
        });
    }
    // Joining the emitters first means late subscribers can only ever see the late emitter's
    // events.
    for (auto& t : emitters) t.join();

    // Late subscribers race with finish; each must still see its stream end.
    std::vector<std::future<std::vector<QZBLEEvent>>> late;
    for (int i = 0; i < 8; ++i) {
        late.push_back(std::async(std::launch::async, [&hub] {
            auto events = hub.stream();
            std::vector<QZBLEEvent> got;
            while (auto e = events.next()) got.push_back(std::move(*e));
            return got;
        }));
    }
    std::thread finisher([&] { hub.finish(); });
    std::thread lateEmitter([&] {
        for (std::uint32_t i = 0; i < 100; ++i) hub.emit(numbered(kEmitters, i));
    });
    finisher.join();
    lateEmitter.join();
    emitting = false;
    for (auto& t : churners) t.join();

    for (auto& f : late) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "late subscriber hung";
        for (const auto& e : f.get())
            EXPECT_EQ(decode(e).first, kEmitters);  // only the late emitter's events
    }
    for (auto& f : steadyResults) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "subscriber hung";
        const auto got = f.get();
        std::map<std::uint8_t, std::uint32_t> next;
        for (const auto& e : got) {
            const auto [emitter, seq] = decode(e);
            // next[emitter] starts at zero, so a steady stream must hold a gap-free run from zero
            // for each emitter, including a possibly partial run from the late emitter.
            ASSERT_EQ(seq, next[emitter]) << "emitter " << int(emitter) << " out of order or lost";
            ++next[emitter];
        }
        for (int k = 0; k < kEmitters; ++k) EXPECT_EQ(next[static_cast<std::uint8_t>(k)], kPerEmitter);
    }
    EXPECT_EQ(orderViolations.load(), 0);
    // Every steady, churning and late stream has ended by now, so none remains registered.
    EXPECT_EQ(hub.subscriberCount(), 0u);
}

}  // namespace
}  // namespace qzble
