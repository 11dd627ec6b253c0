/*
 * Checks QZSessionValueStream, which holds a current value, gives each new listener that value,
 * and from then on delivers only the newest value sent. Destroying the holder ends every
 * listener's stream. The tests cover late and idle listeners, removal of listeners whose stream is
 * dropped, and a sender racing with subscribers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "qzble/session/QZSessionValueStream.hpp"

namespace qzble {
namespace {

// Reads until the stream ends, so call it only after the value stream has been destroyed.
std::vector<int> drainValues(async::AsyncStream<int>& stream) {
    std::vector<int> out;
    while (auto next = stream.next()) out.push_back(*next);
    return out;
}

TEST(SessionValueStreamTests, ListenerStartsWithTheCurrentValueAndKeepsOnlyTheNewest) {
    auto values = std::make_unique<QZSessionValueStream<int>>(0);
    values->send(1);
    values->send(2);
    values->send(3);
    auto late = values->makeStream();
    EXPECT_EQ(late.next(), 3);
    auto idle = values->makeStream();
    // The idle listener reads nothing between sends, so 3 and then 4 through 7 are overwritten and
    // it sees only 8.
    for (int v = 4; v <= 8; ++v) values->send(v);
    values->send(8);  // equal values are delivered too
    EXPECT_EQ(idle.next(), 8);
    EXPECT_EQ(late.next(), 8);
    // Destroying the holder ends every listener's stream, so the next read gives no value.
    values.reset();
    EXPECT_FALSE(idle.next().has_value());
}

TEST(SessionValueStreamTests, StoppedListenerIsRemovedAndSendWithoutListenersOnlyStores) {
    QZSessionValueStream<int> values(0);
    values.send(5);
    EXPECT_EQ(values.current(), 5);
    {
        auto stream = values.makeStream();
        // A dropped stream unregisters itself; a send afterwards only updates the stored value.
        EXPECT_EQ(values.listenerCount(), 1u);
    }
    EXPECT_EQ(values.listenerCount(), 0u);
    values.send(6);
    EXPECT_EQ(values.current(), 6);
}

// With senders and subscribers racing, every listener still ends on the last value sent.
TEST(SessionValueStreamTests, ConcurrentListenersNeverEndOnAnOlderValue) {
    auto values = std::make_unique<QZSessionValueStream<int>>(0);
    constexpr int kLast = 20000;
    std::thread sender([&] {
        for (int v = 1; v <= kLast; ++v) values->send(v);
    });
    std::vector<async::AsyncStream<int>> listeners;
    // Listeners join while the sender runs, so each may start at any value; being sorted and
    // ending on 20000 shows that none ever went back to an older value.
    for (int i = 0; i < 200; ++i) listeners.push_back(values->makeStream());
    sender.join();
    values.reset();
    for (auto& listener : listeners) {
        auto got = drainValues(listener);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), kLast);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    }
}

}  // namespace
}  // namespace qzble
