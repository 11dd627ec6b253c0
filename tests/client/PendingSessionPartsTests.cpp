/*
 * Checks three small client parts used while a session is not yet live: an executor that refuses
 * every command and raw write, a dispatcher that passes each address-and-answer pair to a host
 * callback at most once, and helpers that decide whether a session's device category goes to
 * identity resolution. The dispatcher tests drive it from two threads and with a throwing
 * callback. The category tests use fake sessions whose category can change after creation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/ClientTestSupport.hpp"
#include "client/FakeSessions.hpp"
#include "qzble/client/ConnectionPairingResultDispatcher.hpp"
#include "qzble/client/IdentityResolutionCheck.hpp"
#include "qzble/client/PendingSessionCommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {
namespace {

using Result = QZConnectionPairingResult;
using test::eventually;

TEST(PendingSessionCommandExecutorTest, RefusesEveryCommandAndWriteAtOnce) {
    PendingSessionCommandExecutor executor;
    // The command's bytes and flags only need to form a valid command, since the executor refuses
    // it whatever it holds.
    BLECommand command{
        Bytes{0xAB, 0x00, 0x03, 0xFF, 0x91, 0x80}, false, true, std::nullopt, std::nullopt, 5.0};
    // Two rounds show the refusal does not depend on earlier calls, so a second command is refused
    // like the first.
    for (int i = 0; i < 2; ++i) {
        try {
            executor.execute(command);
            ADD_FAILURE() << "executed";
        } catch (const QZBLEError& error) {
            // The refusal is checked both by equality with the factory error and by its error
            // code.
            EXPECT_EQ(error, QZBLEError::disconnectedDuringCommand());
            EXPECT_EQ(error.code(), QZBLEErrorCode::deviceRejected);
        }
        EXPECT_THROW(executor.writeRaw(Bytes{1, 2, 3}), QZBLEError);
    }
}

// Records every callback call under a mutex so that calls made from other threads can be compared
// afterwards in order. The callback captures this, so the log must outlive the dispatcher that
// holds it.
struct DispatchLog {
    std::mutex mutex;
    std::vector<std::pair<std::string, Result>> calls;
    ConnectionPairingResultDispatcher::Callback callback() {
        return [this](const std::string& key, Result result) {
            std::lock_guard lock(mutex);
            calls.emplace_back(key, result);
        };
    }
};

TEST(ConnectionPairingResultDispatcherTest, EachKeyAndAnswerGoesThroughOnce) {
    DispatchLog log;
    ConnectionPairingResultDispatcher dispatcher(log.callback());
    const std::string mac = "AA:BB:CC:DD:EE:FF";
    // The first dispatch of a key returns true and reaches the callback. A repeat with the same
    // address and answer returns false and is not logged.
    EXPECT_TRUE(dispatcher.dispatch(Result::accepted, mac));
    EXPECT_FALSE(dispatcher.dispatch(Result::accepted, mac));
    EXPECT_TRUE(dispatcher.dispatch(Result::rejected, mac));  // another answer: another key
    EXPECT_TRUE(dispatcher.dispatch(Result::accepted, "AA:BB:CC:DD:EE:00"));
    EXPECT_EQ(
        log.calls,
        (std::vector<std::pair<std::string, Result>>{
            {mac, Result::accepted}, {mac, Result::rejected}, {"AA:BB:CC:DD:EE:00", Result::accepted}}));
    // The key joins the address and the answer's numeric value with a bar, so here it is mac|4.
    // Each answer for one address therefore gets its own key.
    EXPECT_EQ(ConnectionPairingResultDispatcher::dispatchKey(mac, Result::accountMismatch), mac + "|4");

    // A new attempt starts with a new dispatcher and passes the same answer again.
    ConnectionPairingResultDispatcher next(log.callback());
    // Seen keys belong to one dispatcher, so the new one forwards an answer the previous one
    // already passed.
    EXPECT_TRUE(next.dispatch(Result::accepted, mac));
}

TEST(ConnectionPairingResultDispatcherTest, RepeatArrivingWhileTheCallbackRunsIsDroppedAtOnce) {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    // The callback marks that it has started and then spins until released, which holds the first
    // dispatch inside the callback while the second one runs.
    ConnectionPairingResultDispatcher dispatcher([&](const std::string&, Result) {
        ++calls;
        inside = true;
        while (!release) std::this_thread::yield();
    });
    // The first dispatch runs on its own thread and claims the key before its callback runs, so
    // the main thread's repeat finds the key taken.
    std::thread first([&] { EXPECT_TRUE(dispatcher.dispatch(Result::accepted, "K")); });
    ASSERT_TRUE(eventually([&] { return inside.load(); }));
    EXPECT_FALSE(dispatcher.dispatch(Result::accepted, "K"));  // not blocked by the running callback
    release = true;
    first.join();
    // Only the first dispatch reached the callback.
    EXPECT_EQ(calls.load(), 1);
}

// An exception from the host callback does not escape dispatch, which still returns true. The key
// stays recorded, so the repeat is refused.
TEST(ConnectionPairingResultDispatcherTest, ThrowingHostCallbackIsContained) {
    ConnectionPairingResultDispatcher dispatcher(
        [](const std::string&, Result) { throw std::runtime_error("host"); });
    EXPECT_TRUE(dispatcher.dispatch(Result::timedOut, "K"));
    EXPECT_FALSE(dispatcher.dispatch(Result::timedOut, "K"));
}

// Each case pairs a category, or none, with whether it counts as smart glasses and with the log
// line expected when resolution is skipped. Glasses cases carry no line and are not checked for
// one.
TEST(IdentityResolutionCheckTest, OnlyTheFourSmartGlassesCategoriesReachTheResolver) {
    struct Case {
        std::optional<QZDeviceCategory> category;
        bool glasses;
        const char* line;
    };
    const Case cases[] = {
        {QZDeviceCategory::smartGlasses, true, nullptr},
        {QZDeviceCategory::tmxSmartGlasses, true, nullptr},
        {QZDeviceCategory::gzSmartGlasses, true, nullptr},
        {QZDeviceCategory::npSmartGlasses, true, nullptr},
        {QZDeviceCategory::audioGlasses, false,
         "device identity resolution skipped category=Optional(QZBLECore.QZDeviceCategory.audioGlasses)"},
        {QZDeviceCategory::watch, false,
         "device identity resolution skipped category=Optional(QZBLECore.QZDeviceCategory.watch)"},
        {QZDeviceCategory::ring, false,
         "device identity resolution skipped category=Optional(QZBLECore.QZDeviceCategory.ring)"},
        {QZDeviceCategory::unknown, false,
         "device identity resolution skipped category=Optional(QZBLECore.QZDeviceCategory.unknown)"},
        {std::nullopt, false, "device identity resolution skipped category=nil"},
    };
    test::FakeSessions sessions;
    for (const auto& c : cases) {
        // The trace prints the category's numeric value, or -1 for a missing category, so a
        // failure names its case.
        SCOPED_TRACE(c.category ? static_cast<int>(*c.category) : -1);
        auto session = sessions.make("S", UUID::random(), c.category);
        EXPECT_EQ(isSmartGlassesSession(sessions, session), c.glasses);
        // With resolution configured, glasses categories resolve and every other case skips, a
        // missing category included.
        EXPECT_EQ(identityResolutionStep(true, c.category),
                  c.glasses ? IdentityResolutionStep::resolve : IdentityResolutionStep::skip);
        // Without configuration the step is notConfigured for every case.
        EXPECT_EQ(identityResolutionStep(false, c.category), IdentityResolutionStep::notConfigured);
        if (c.line) {
            EXPECT_EQ(identityResolutionSkippedLine(c.category), c.line);
        }
    }
}

// isSmartGlassesSession reads the category from the sessions on each call. A result taken earlier
// keeps its old value after setCategory changes the category.
TEST(IdentityResolutionCheckTest, AnswersForTheCategoryAtTheMomentOfTheCall) {
    test::FakeSessions sessions;
    auto session = sessions.make("S", UUID::random(), QZDeviceCategory::watch);
    const bool before = isSmartGlassesSession(sessions, session);
    sessions.setCategory(session, QZDeviceCategory::smartGlasses);  // bound-device record arrived
    EXPECT_FALSE(before);
    EXPECT_TRUE(isSmartGlassesSession(sessions, session));
}

}  // namespace
}  // namespace qzble
