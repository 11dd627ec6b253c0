#include <gtest/gtest.h>

#include <atomic>

#include "qzble/async/SerialQueue.hpp"

namespace qzble::async {
namespace {

// sync() keeps its hand-shake on the caller's stack; the queue thread must be done with it
// before the caller returns (caught by ThreadSanitizer as a destroyed condition variable).
TEST(SerialQueueSync, ReturnsOnlyAfterTheQueueIsDoneWithTheHandShake) {
    auto queue = SerialQueue::make("sync.test");
    std::atomic<int> ran{0};
    for (int i = 0; i < 20000; ++i) queue->sync([&] { ran.fetch_add(1, std::memory_order_relaxed); });
    EXPECT_EQ(ran.load(), 20000);
}

}  // namespace
}  // namespace qzble::async
