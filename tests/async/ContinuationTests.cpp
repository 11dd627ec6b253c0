#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

TEST(Continuation, TakeMovesTheValueOutForItsOneWaiter) {
    // A buffer that a copy would duplicate: take hands over the very storage.
    Continuation<std::vector<int>> c;
    std::vector<int> payload(64, 7);
    const int* storage = payload.data();
    c.resume(std::move(payload));
    const auto taken = c.take();
    EXPECT_EQ(taken.data(), storage);
    EXPECT_THROW(c.take(), std::logic_error);
    EXPECT_THROW(c.wait(), std::logic_error) << "a moved-from value is never handed out";

    Continuation<int> failing;
    failing.resumeThrowing(std::runtime_error("no"));
    EXPECT_THROW(failing.take(), std::runtime_error);
    EXPECT_THROW(failing.take(), std::logic_error);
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

// The waiter takes the error out: the error object must not outlive the waiter's use of it only
// through copies of the continuation dropped on the resuming thread. Under the thread sanitizer
// this used to be reported as a race between the waiter's reads and the resumer's free.
TEST(Continuation, ErrorEndsItsLifeWithTheWaiter) {
    struct LinkError : std::exception {
        std::string text;
        explicit LinkError(std::string text) : text(std::move(text)) {}
        const char* what() const noexcept override { return text.c_str(); }
    };
    for (int i = 0; i < 20; ++i) {
        Continuation<> c;
        // Relaxed on purpose: the resumer drops its copy after the waiter is done, without any
        // other synchronisation between the two, as a queue job does after resuming a caller.
        std::atomic<bool> waiterDone = false;
        std::thread resumer([c, &waiterDone]() mutable {
            c.resumeThrowing(LinkError("link lost " + std::to_string(42)));
            while (!waiterDone.load(std::memory_order_relaxed)) std::this_thread::yield();
            c = Continuation<>();
        });
        // The waiter's only copy is gone (unwound) before it reads the error, as in a blocking call
        // that parks its continuation on a queue.
        const auto waitOn = [](Continuation<> mine) { mine.wait(); };
        try {
            waitOn(std::move(c));
            ADD_FAILURE() << "no error";
        } catch (const LinkError& error) {
            EXPECT_EQ(error.text, "link lost 42");
        }
        waiterDone.store(true, std::memory_order_relaxed);
        resumer.join();
    }
}
