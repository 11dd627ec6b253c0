#include <gtest/gtest.h>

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
    Continuation<int> c;
    Task<int> a([c] { return c.wait(); });
    Task<int> b([c] { return c.wait(); });
    c.resume(7);
    EXPECT_EQ(a.value(), 7);
    EXPECT_EQ(b.value(), 7);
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
