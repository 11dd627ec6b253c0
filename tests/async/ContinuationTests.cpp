#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "qzble/async/Continuation.hpp"
#include "qzble/async/Task.hpp"

using namespace qzble::async;

TEST(Continuation, DeliversValueOrErrorWhicheverSideComesFirst) {
    Continuation<std::string> early;
    early.resume("first");
    EXPECT_EQ(early.wait(), "first");

    Continuation<int> failing;
    Task<void> resumer([failing] { failing.resumeThrowing(std::runtime_error("no")); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
    EXPECT_TRUE(failing.isResumed());
}

TEST(Continuation, NoLostWakeUpUnderRacingResume) {
    for (int i = 0; i < 300; ++i) {
        Continuation<int> c;
        std::thread t([c, i] { c.resume(i); });
        EXPECT_EQ(c.wait(), i);
        t.join();
    }
}

TEST(Continuation, WaitersOnCopiesAllSeeTheSameResult) {
    // A value that a move empties: a waiter must not take it away from the others.
    const std::string payload = "AB 00 04 FF 91";
    Continuation<std::string> c;
    Task<std::string> a([c] { return c.wait(); });
    Task<std::string> b([c] { return c.wait(); });
    c.resume(payload);
    EXPECT_EQ(a.value(), payload);
    EXPECT_EQ(b.value(), payload);
    EXPECT_EQ(c.wait(), payload) << "waiting again gives the value again";
}

TEST(Continuation, ResumingThroughTheWaitersOwnObjectIsSafe) {
    // The waiter destroys its continuation as soon as it has the result, while the resumer may
    // still be inside resume() on that very object (ThreadSanitizer and ASan catch the misuse).
    for (int i = 0; i < 200; ++i) {
        auto owned = std::make_unique<Continuation<int>>();
        Task<void> resumer([c = owned.get(), i] { c->resume(i); });
        EXPECT_EQ(owned->wait(), i);
        owned.reset();
        resumer.wait();
    }
}

#ifdef NDEBUG
TEST(Continuation, SecondResumeIsIgnoredInRelease) {
    Continuation<int> c;
    c.resume(1);
    c.resume(2);
    EXPECT_EQ(c.wait(), 1);
}
#else
TEST(ContinuationDeathTest, SecondResumeAssertsInDebug) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Continuation<int> c;
            c.resume(1);
            c.resume(2);
        },
        "");
}
#endif
