/*
 * These tests check the hub that fans raw frames out to readers. Each frame is a four-byte
 * big-endian number, so a drained reader can be compared against a list of numbers. The hub keeps
 * a bounded tail of recent frames and replays it to each new reader before any live frame. Made
 * streams take every frame without limit. Subscriptions have a capacity, an optional filter and a
 * drop notice. Each test calls finish before draining, so a drain stops once the stream is empty.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "qzble/link/QZRawDataHub.hpp"

namespace qzble {
namespace {

// Writes the most significant byte first, so 258 becomes {0, 0, 1, 2}; number undoes this and
// reads exactly the first four bytes.
Bytes frame(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}
std::uint32_t number(const Bytes& b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// Everything the stream holds once its hub has finished it.
std::vector<std::uint32_t> drain(async::AsyncStream<Bytes>& stream) {
    std::vector<std::uint32_t> out;
    while (auto next = stream.next()) out.push_back(number(*next));
    return out;
}

// Inclusive at both ends, so range(5, 20) holds 16 numbers and an empty list comes only when first
// is above last.
std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> out;
    for (auto n = first; n <= last; ++n) out.push_back(n);
    return out;
}

TEST(RawDataHubTests, ReplaysOnlyTheLatestFramesItKeeps) {
    struct Case {
        std::int64_t replayLimit;
        std::vector<std::uint32_t> replayed;
    };
    // With 20 frames published, limit 16 replays only 5..20; limits 0 and -3 replay nothing; limit
    // 32 is above the count, so all 20 come back. Every reader then also gets live frame 21.
    const Case cases[] = {{16, range(5, 20)}, {0, {}}, {-3, {}}, {32, range(1, 20)}};
    for (const auto& c : cases) {
        auto hub = std::make_shared<QZRawDataHub>(c.replayLimit);
        for (std::uint32_t n = 1; n <= 20; ++n) hub->publish(frame(n));
        auto stream = hub->makeStream();
        // Capacity 64 covers at most 20 replayed frames plus frame 21, so nothing is dropped; a
        // null filter lets every frame through.
        auto subscription = hub->subscribe(64, nullptr, [] {});
        hub->publish(frame(21));
        hub->finish();
        auto expected = c.replayed;
        expected.push_back(21);
        EXPECT_EQ(drain(stream), expected) << "limit " << c.replayLimit;
        EXPECT_EQ(drain(subscription->stream()), expected) << "limit " << c.replayLimit;
    }
}

TEST(RawDataHubTests, FilterHidesFramesFromReplayAndLiveWithoutDropNotices) {
    auto hub = std::make_shared<QZRawDataHub>(16);
    for (std::uint32_t n = 1; n <= 4; ++n) hub->publish(frame(n));
    std::atomic<int> drops{0};
    // Replayed frames 2 and 4 pass the filter, and drop notices count only frames the filter
    // passed, so one notice comes from replay and two from live frames.
    auto even = hub->subscribe(
        1, [](const Bytes& b) { return number(b) % 2 == 0; }, [&] { ++drops; });
    // Capacity 1: frame 2 waits, 4 is refused; the odd ones are never offered.
    for (std::uint32_t n = 5; n <= 8; ++n) hub->publish(frame(n));
    hub->finish();
    EXPECT_EQ(drain(even->stream()), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(drops.load(), 3);  // 4, 6 and 8
}

TEST(RawDataHubTests, FullSubscriptionKeepsTheOldestAndReportsEachLostFrame) {
    auto hub = std::make_shared<QZRawDataHub>(0);
    std::atomic<int> drops{0};
    // Even with capacity 0 the first frame is kept, so frames 2 to 5 give four notices.
    auto sub = hub->subscribe(
        0, [](const Bytes&) { return true; }, [&] { ++drops; });
    for (std::uint32_t n = 1; n <= 5; ++n) hub->publish(frame(n));
    EXPECT_EQ(drops.load(), 4);
    hub->finish();
    EXPECT_EQ(drain(sub->stream()), (std::vector<std::uint32_t>{1}));
}

TEST(RawDataHubTests, MadeStreamsNeverDrop) {
    auto hub = std::make_shared<QZRawDataHub>(0);
    auto stream = hub->makeStream();
    // No one reads while 5000 frames go in, so a made stream must queue them all.
    for (std::uint32_t n = 1; n <= 5000; ++n) hub->publish(frame(n));
    hub->finish();
    EXPECT_EQ(drain(stream), range(1, 5000));
}

// A stream made before finish keeps frame 1. Publishing after finish and a second finish change
// nothing, and readers made afterwards start already ended.
TEST(RawDataHubTests, FinishedHubDeliversNothingAndHandsOutFinishedStreams) {
    auto hub = std::make_shared<QZRawDataHub>(16);
    hub->publish(frame(1));
    auto before = hub->makeStream();
    hub->finish();
    hub->publish(frame(2));
    hub->finish();
    EXPECT_EQ(drain(before), (std::vector<std::uint32_t>{1}));
    auto after = hub->makeStream();
    EXPECT_FALSE(after.next().has_value());
    auto sub = hub->subscribe(4, nullptr, [] {});
    EXPECT_FALSE(sub->stream().next().has_value());
    sub->cancel();
    EXPECT_EQ(hub->subscriberCount(), 0u);
}

TEST(RawDataHubTests, CancelRemovesOnceAndEndsTheStream) {
    auto hub = std::make_shared<QZRawDataHub>(0);
    // subscriberCount counts subscriptions and made streams together, hence 2 below.
    auto sub = hub->subscribe(8, nullptr, [] {});
    auto other = hub->makeStream();
    EXPECT_EQ(hub->subscriberCount(), 2u);
    hub->publish(frame(1));
    sub->cancel();
    // A second cancel must not remove anything more. The cancelled stream keeps frame 1, which
    // arrived before the cancel, misses frame 2 and then ends.
    sub->cancel();
    hub->publish(frame(2));
    EXPECT_EQ(hub->subscriberCount(), 1u);
    EXPECT_EQ(drain(sub->stream()), (std::vector<std::uint32_t>{1}));
    hub->finish();
    EXPECT_EQ(drain(other), (std::vector<std::uint32_t>{1, 2}));
}

TEST(RawDataHubTests, ReleasedReaderLeavesAndReleasedHubLeavesCancelHarmless) {
    auto hub = std::make_shared<QZRawDataHub>(0);
    {
        auto stream = hub->makeStream();
        EXPECT_EQ(hub->subscriberCount(), 1u);
    }
    EXPECT_EQ(hub->subscriberCount(), 0u);

    auto sub = hub->subscribe(4, nullptr, [] {});
    auto stream = hub->makeStream();
    // Once the hub is released, cancel does nothing harmful and both readers report end of stream
    // without any finish call.
    hub.reset();
    sub->cancel();
    EXPECT_FALSE(sub->stream().next().has_value());
    EXPECT_FALSE(stream.next().has_value());
}

TEST(RawDataHubTests, DropNoticeMayPublishAndSubscribeWithoutDeadlock) {
    auto hub = std::make_shared<QZRawDataHub>(4);
    std::shared_ptr<QZRawDataSubscription> late;
    std::atomic<int> drops{0};
    auto sub = hub->subscribe(
        1, [&](const Bytes& b) { return number(b) < 100; },
        [&] {
            // Frame 1 fills capacity 1, so frame 2 raises the only notice. Inside it, publishing
            // 100 and subscribing both reenter the hub. The late joiner's replay of 1, 2, 100
            // shows that frame 2 is recorded before the notice runs.
            if (drops++ == 0) {
                hub->publish(frame(100));  // filtered out for this subscriber: no recursion
                late = hub->subscribe(8, nullptr, [] {});
            }
        });
    hub->publish(frame(1));
    hub->publish(frame(2));
    EXPECT_EQ(drops.load(), 1);
    ASSERT_TRUE(late);
    hub->finish();
    EXPECT_EQ(drain(late->stream()), (std::vector<std::uint32_t>{1, 2, 100}));
}

// Subscribers that join while a publisher runs must get their replay first and then every live
// frame: each stream holds consecutive numbers, with no gap and no frame twice.
TEST(RawDataHubTests, JoinersSeeReplayBeforeLiveFramesUnderConcurrentPublishing) {
    auto hub = std::make_shared<QZRawDataHub>(16);
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        std::uint32_t n = 0;
        while (!stop.load()) hub->publish(frame(++n));
    });
    std::vector<async::AsyncStream<Bytes>> streams;
    std::vector<std::shared_ptr<QZRawDataSubscription>> subscriptions;
    for (int i = 0; i < 50; ++i) {
        streams.push_back(hub->makeStream());
        // 1 << 20 slots is far more than this short run can publish, so any drop notice fails the
        // test.
        subscriptions.push_back(hub->subscribe(1 << 20, nullptr, [] { ADD_FAILURE() << "dropped"; }));
    }
    stop = true;
    publisher.join();
    hub->finish();
    // Readers join at different moments, so only adjacent numbers are compared; an empty or
    // one-element list passes.
    auto check = [](std::vector<std::uint32_t> got) {
        for (std::size_t i = 1; i < got.size(); ++i) {
            ASSERT_EQ(got[i], got[i - 1] + 1) << "at " << i;
        }
    };
    for (auto& stream : streams) check(drain(stream));
    for (auto& sub : subscriptions) check(drain(sub->stream()));
}

}  // namespace
}  // namespace qzble
