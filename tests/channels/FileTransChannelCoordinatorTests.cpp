/*
 * Tests how FileTransChannelCoordinator, reached through FileTransChannelService and a scripted
 * handler, decides which handler calls happen and when. The service's enable and disable set a
 * public owner, and leases are counted by the coordinator. Between them they decide when the
 * handler is switched on and off. Operations take turns in arrival order. A session end or a
 * watchdog timeout ends the channel for good, and the terminal handler starts only after a
 * watchdog end. `Channel` builds one such channel on a manual clock. Tests run operations in
 * async::Task objects, then check the handler's calls and the (public owner, lease count, enabled)
 * triple.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "channels/ChannelTestSupport.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Continuation.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/channels/filetrans/FileTransChannelCoordinator.hpp"
#include "qzble/channels/filetrans/FileTransChannelLease.hpp"
#include "qzble/channels/filetrans/FileTransChannelService.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {
namespace {

using channeltest::outcomeOf;
using channeltest::ScriptedFileTransHandler;
using channeltest::Step;
using channeltest::text;
using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

// Expected outcome strings, in the form `outcomeOf` produces.
const std::string kDisconnected = text(QZBLEError::disconnectedDuringCommand());
const std::string kTimedOut = text(QZBLEError::commandTimedOut());
// The service's watchdog limit as a duration the manual clock can advance by.
constexpr auto kWatchdog = std::chrono::nanoseconds(FileTransChannelService::kWatchdogTimeoutNanoseconds);

// One channel on the manual clock, so that the 10 s watchdog fires only when a test says so.
struct Channel {
    // Declared first, so the clock exists before the service is built and outlives everything else
    // in the fixture.
    async::ManualClockScope clock;
    std::shared_ptr<ScriptedFileTransHandler> handler = std::make_shared<ScriptedFileTransHandler>();
    std::shared_ptr<FileTransChannelService> service =
        std::make_shared<FileTransChannelService>(handler, true);
    std::shared_ptr<FileTransChannelCoordinator> coordinator = service->coordinator();
    // Each lease reports its release to the coordinator; `disableTransport` asks for the channel
    // to be switched off if that release was the last.
    std::vector<std::shared_ptr<FileTransChannelLease>> leases;
    std::atomic<int> terminalRuns{0};
    // Resumed only on the first run, so a test can wait until the terminal handler has started.
    async::Continuation<void> terminalRan;

    // Lets a Task still blocked in the handler return, so it can finish before the channel is
    // destroyed.
    ~Channel() { handler->releaseBlocked(); }

    void acquire() {
        // If acquiring throws, for example after the channel has ended, no lease object is added,
        // so `leases` holds only acquired leases.
        coordinator->acquireLease();
        // Copies the shared pointer so each lease keeps the coordinator alive on its own.
        auto coordinator = this->coordinator;
        leases.push_back(std::make_shared<FileTransChannelLease>(
            [coordinator](bool disableTransport) { coordinator->releaseLease(disableTransport); }));
    }
    void installTerminalHandler() {
        service->setTerminalHandler([this] {
            // Every run is counted, so a test can tell a second start from none.
            if (++terminalRuns == 1) terminalRan.resume();
        });
    }
    /// Waits until the operation on `task` is parked on the watchdog's timer.
    void waitUntilWatched(std::size_t pending = 1) { ASSERT_TRUE(clock->waitForPending(pending)); }
    /// Waits until `count` operations are queued for their turn.
    void waitForWaiters(std::size_t count) {
        // Polls in real time, for up to 10 s, then asserts the exact count, so that too many
        // waiters fail as well.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (coordinator->waiterCount() < count && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(100us);
        }
        ASSERT_EQ(coordinator->waiterCount(), count);
    }
    struct Triple {
        bool publicOwner;
        std::int64_t leases;
        bool enabled;
        friend bool operator==(const Triple&, const Triple&) = default;
    };
    Triple triple() const {
        // Reads the three values in one place so that a case can compare them in one line.
        return {coordinator->publicOwnerEnabled(), coordinator->leaseCount(), coordinator->channelEnabled()};
    }
};

std::ostream& operator<<(std::ostream& out, const Channel::Triple& t) {
    return out << "(" << t.publicOwner << ", " << t.leases << ", " << t.enabled << ")";
}

// ---- ownership: who turns the handler on and off ----------------------------------------------

enum class Op { enable, disable, acquire, releaseDisabling, releaseKeeping, releaseLastAgain, write };

TEST(FileTransChannelTests, OwnerAndLeasesDecideTheHandlerCalls) {
    struct Case {
        const char* name;
        std::vector<Op> ops;
        Calls calls;
        Channel::Triple after;
    };
    // The triple after each case is (public owner, lease count, enabled). Handler enable is called
    // only when the channel goes from off to on. Disable is called only when the owner is gone and
    // the last lease is released with disabling.
    const Case cases[] = {
        {"enable twice calls the handler once", {Op::enable, Op::enable}, {"enable"}, {true, 0, true}},
        {"disable without the owner does nothing", {Op::disable}, {}, {false, 0, false}},
        {"owner on and off", {Op::enable, Op::disable}, {"enable", "disable"}, {false, 0, false}},
        {"a lease keeps the channel on past disable; its release turns it off",
         {Op::enable, Op::acquire, Op::disable, Op::releaseDisabling},
         {"enable", "disable"},
         {false, 0, false}},
        {"the owner keeps the channel on past the last lease",
         {Op::enable, Op::acquire, Op::releaseDisabling},
         {"enable"},
         {true, 0, true}},
        {"a lease released without disabling leaves the channel on; the next lease reuses it",
         {Op::acquire, Op::releaseKeeping, Op::acquire},
         {"enable"},
         {false, 1, true}},
        {"the owner reuses a channel left on",
         {Op::acquire, Op::releaseKeeping, Op::enable},
         {"enable"},
         {true, 0, true}},
        {"the owner joins the leases", {Op::acquire, Op::enable}, {"enable"}, {true, 1, true}},
        {"only the last lease disables",
         {Op::acquire, Op::acquire, Op::releaseDisabling},
         {"enable"},
         {false, 1, true}},
        {"releasing the same lease twice counts once",
         {Op::acquire, Op::acquire, Op::releaseDisabling, Op::releaseLastAgain},
         {"enable"},
         {false, 1, true}},
        {"write reaches the handler with the channel off", {Op::write}, {"write"}, {false, 0, false}},
    };
    // Each case uses a fresh channel, so no calls or leases carry over.
    for (const auto& c : cases) {
        Channel channel;
        for (const auto op : c.ops) {
            switch (op) {
                case Op::enable:
                    channel.service->enable();
                    break;
                case Op::disable:
                    channel.service->disable();
                    break;
                case Op::acquire:
                    channel.acquire();
                    break;
                case Op::releaseDisabling:
                    channel.leases.back()->release(true);
                    break;
                case Op::releaseKeeping:
                    channel.leases.back()->release(false);
                    break;
                case Op::releaseLastAgain:
                    // Releases the same last lease a second time; the case expects the count to
                    // drop only once.
                    channel.leases.back()->release(true);
                    break;
                case Op::write:
                    // Write does not depend on the channel being on: it reaches the handler even
                    // when the channel is off.
                    channel.service->write({0x01, 0x02}, 7);
                    break;
            }
        }
        EXPECT_EQ(channel.handler->calls(), c.calls) << c.name;
        EXPECT_EQ(channel.triple(), c.after) << c.name;
    }
}

TEST(FileTransChannelTests, WriteAndWriteBytesPassDataAndSplitNumberThrough) {
    Channel channel;
    channel.service->write({0xA3, 0x01}, 3);
    channel.service->writeBytes({0xA3, 0x02}, -1);
    EXPECT_EQ(channel.handler->writes(), (std::vector<Bytes>{{0xA3, 0x01}, {0xA3, 0x02}}));
    // The split number passes through unchanged, including -1.
    EXPECT_EQ(channel.handler->splitNumbers(), (std::vector<std::int64_t>{3, -1}));
}

TEST(FileTransChannelTests, SwitchedOffOrWithoutHandlerEveryOperationFailsAndNothingIsCalled) {
    async::ManualClockScope clock;
    auto handler = std::make_shared<ScriptedFileTransHandler>();
    struct Case {
        const char* name;
        std::shared_ptr<FileTransChannelHandler> handler;
        bool enabled;
        std::string error;
    };
    // A switched-off channel fails with `unsupported` and a missing handler fails with the vendor
    // message. Neither error depends on the clock or the owner.
    const Case cases[] = {
        {"switch off", handler, false, text(QZBLEError::unsupported())},
        {"no handler", nullptr, true,
         text(QZBLEError::vendorFailedMessage("file-trans channel handler unavailable"))},
    };
    for (const auto& c : cases) {
        FileTransChannelService service(c.handler, c.enabled);
        auto coordinator = service.coordinator();
        const std::vector<std::pair<const char*, std::function<void()>>> operations = {
            {"enable", [&] { service.enable(); }},
            {"disable", [&] { service.disable(); }},
            {"write", [&] { service.write({1}, 0); }},
            {"acquireLease", [&] { coordinator->acquireLease(); }},
            {"watched", [&] { coordinator->performWatchedOperation([] {}); }},
        };
        // Each operation runs on its own task, so a throw becomes the outcome string rather than
        // ending the test.
        for (const auto& [name, operation] : operations) {
            EXPECT_EQ(outcomeOf(async::Task<void>(operation)), c.error) << c.name << " " << name;
        }
        // Releasing a lease that was never granted must not throw or drive the count below zero.
        coordinator->releaseLease(true);  // returns quietly
        EXPECT_EQ(coordinator->leaseCount(), 0) << c.name;
    }
    // Only the switched-off case has a handler, and it must never have been called.
    EXPECT_TRUE(handler->calls().empty());
}

TEST(FileTransChannelTests, HandlerFailurePassesThroughAndChangesNothing) {
    Channel channel;
    channel.handler->script("enable", Step::fails);
    // The handler's own error reaches the caller, and the triple shows the failed enable was not
    // recorded.
    EXPECT_EQ(outcomeOf(async::Task<void>([&] { channel.service->enable(); })), "host error");
    EXPECT_EQ(channel.triple(), (Channel::Triple{false, 0, false}));
    channel.handler->script("write", Step::fails);
    EXPECT_EQ(outcomeOf(async::Task<void>([&] { channel.service->write({1}, 0); })), "host error");
    // The turn was given back each time: the next operation runs.
    channel.service->enable();
    EXPECT_EQ(channel.triple(), (Channel::Triple{true, 0, true}));
    EXPECT_EQ(channel.handler->calls(), (Calls{"enable", "write", "enable"}));

    // A watched action's own error passes through the same way.
    EXPECT_EQ(outcomeOf(async::Task<void>([&] {
                  channel.coordinator->performWatchedOperation([] { throw channeltest::HostError(); });
              })),
              "host error");
    // A watched action that throws is not treated as a lost session.
    EXPECT_FALSE(channel.coordinator->sessionDisconnected());
}

// ---- turns ------------------------------------------------------------------------------------

TEST(FileTransChannelTests, OperationsRunOneAtATimeInArrivalOrderAndAQueuedOneCanBeCancelled) {
    Channel channel;
    // The first write blocks in the handler and holds the turn, so the next two have to queue.
    channel.handler->script("write", Step::blocks);
    async::Task<void> first([&] { channel.service->write({1}, 0); });
    // Waits until the first write is inside the handler before starting the second, which fixes
    // the arrival order.
    ASSERT_TRUE(channel.handler->waitForCalls(1));
    async::Task<void> second([&] { channel.service->write({2}, 0); });
    channel.waitForWaiters(1);
    async::Task<void> third([&] { channel.service->write({3}, 0); });
    channel.waitForWaiters(2);

    // A queued operation that is cancelled leaves the queue without running, so its data never
    // reaches the handler.
    second.cancel();
    EXPECT_EQ(outcomeOf(second), "cancelled");
    EXPECT_EQ(channel.coordinator->waiterCount(), 1u);

    channel.handler->releaseBlocked();
    EXPECT_EQ(outcomeOf(first), "ok");
    EXPECT_EQ(outcomeOf(third), "ok");
    EXPECT_EQ(channel.handler->writes(), (std::vector<Bytes>{{1}, {3}}));
}

TEST(FileTransChannelTests, CancellingTheCallerDuringTheHandlerCallLeavesTheChannelOff) {
    Channel channel;
    channel.handler->script("enable", Step::blocks);
    async::Task<void> enable([&] { channel.service->enable(); });
    ASSERT_TRUE(channel.handler->waitForCalls(1));
    // The caller gives up while the handler is still inside enable.
    enable.cancel();
    EXPECT_EQ(outcomeOf(enable), "cancelled");
    channel.handler->releaseBlocked();  // the link enabled it after all; the library does not count it
    // The late return is not counted, so the channel stays off and the next enable calls the
    // handler again.
    EXPECT_EQ(channel.triple(), (Channel::Triple{false, 0, false}));
    channel.service->enable();
    EXPECT_EQ(channel.handler->calls(), (Calls{"enable", "enable"}));
}

TEST(FileTransChannelTests, SessionEndFailsTheWaitersAndTheOperationInTheHandler) {
    Channel channel;
    channel.installTerminalHandler();
    channel.handler->script("enable", Step::blocks);
    async::Task<void> working([&] { channel.service->enable(); });
    ASSERT_TRUE(channel.handler->waitForCalls(1));
    async::Task<void> queued([&] { channel.acquire(); });
    channel.waitForWaiters(1);

    // False marks an ordinary session end rather than a watchdog end.
    channel.coordinator->handleSessionDisconnected(false);
    // The queued lease fails at once, without waiting for the handler call in progress.
    EXPECT_EQ(outcomeOf(queued), kDisconnected);
    channel.handler->releaseBlocked();
    // Once it returns, the blocked enable also reports the disconnect instead of success.
    EXPECT_EQ(outcomeOf(working), kDisconnected);
    EXPECT_EQ(channel.triple(), (Channel::Triple{false, 0, false}));
    EXPECT_EQ(outcomeOf(async::Task<void>([&] { channel.service->write({1}, 0); })), kDisconnected);
    channel.coordinator->releaseLease(true);  // ignored after the end
    // An ordinary end neither marks the channel as ended by the watchdog nor starts the terminal
    // handler.
    EXPECT_FALSE(channel.coordinator->watchdogTerminal());
    EXPECT_FALSE(channel.coordinator->didNotifyTerminalHandler());
}

// ---- the watchdog -----------------------------------------------------------------------------

TEST(FileTransChannelTests, AHandlerCallThatNeverReturnsEndsTheChannelAfterTenSeconds) {
    Channel channel;
    channel.installTerminalHandler();
    // The lease is held across the timeout to show that the end clears it too.
    channel.acquire();
    channel.handler->script("write", Step::blocks);
    async::Task<void> hung([&] { channel.service->write({1}, 0); });
    // The timer must be registered before the clock is advanced, or the advance would fire
    // nothing.
    channel.waitUntilWatched();
    async::Task<void> queuedEnable([&] { channel.service->enable(); });
    async::Task<void> queuedLease([&] { channel.acquire(); });
    channel.waitForWaiters(2);

    // One nanosecond short of the limit leaves the call running, and the last nanosecond fires the
    // watchdog.
    channel.clock->advance(kWatchdog - 1ns);
    EXPECT_FALSE(hung.isFinished());
    channel.clock->advance(1ns);
    EXPECT_EQ(outcomeOf(hung), kTimedOut);
    // Operations queued behind the hung call fail as disconnected, not as timed out.
    EXPECT_EQ(outcomeOf(queuedEnable), kDisconnected);
    EXPECT_EQ(outcomeOf(queuedLease), kDisconnected);
    channel.terminalRan.wait();
    EXPECT_TRUE(channel.coordinator->watchdogTerminal());
    // The end resets the triple even though a lease was still held.
    EXPECT_EQ(channel.triple(), (Channel::Triple{false, 0, false}));

    // The end is for good; releasing the lease held before is quiet.
    EXPECT_EQ(outcomeOf(async::Task<void>([&] { channel.service->enable(); })), kDisconnected);
    // This release sends no disable: the handler's calls stay at enable and the hung write.
    channel.leases.front()->release(true);
    EXPECT_EQ(channel.handler->calls(), (Calls{"enable", "write"}));
    channel.installTerminalHandler();  // a new handler after the end is not started again
    // Installing a handler again after it has run does not start it a second time, so the run
    // count stays at one.
    EXPECT_EQ(channel.terminalRuns.load(), 1);
}

TEST(FileTransChannelTests, AWatchedActionThatOverrunsEndsTheChannelToo) {
    Channel channel;
    channel.installTerminalHandler();
    auto stuck = std::make_shared<async::Continuation<void>>();
    async::Task<void> watched(
        [&] { channel.coordinator->performWatchedOperation([stuck] { stuck->wait(); }); });
    channel.waitUntilWatched();
    // The full watchdog time fails the watched call with a timeout and starts the terminal
    // handler.
    channel.clock->advance(kWatchdog);
    EXPECT_EQ(outcomeOf(watched), kTimedOut);
    channel.terminalRan.wait();
    stuck->resume();  // the action outlives the call and still finishes safely
}

TEST(FileTransChannelTests, AFailedFinalDisableEndsTheChannelButTheReleaseReportsNothing) {
    Channel channel;
    channel.installTerminalHandler();
    channel.acquire();
    // The disable that the last release triggers fails in the handler.
    channel.handler->script("disable", Step::fails);
    // Called directly: the release throws nothing, yet the failure ends the channel as if the
    // watchdog had fired.
    channel.leases.back()->release(true);
    channel.terminalRan.wait();
    EXPECT_TRUE(channel.coordinator->sessionDisconnected());
    EXPECT_TRUE(channel.coordinator->watchdogTerminal());
}

TEST(FileTransChannelTests, ALeaseReleasedFromACancelledTaskStillClosesTheChannelAndKeepsItAlive) {
    Channel channel;
    channel.acquire();
    auto lease = channel.leases.back();
    async::Continuation<void> go;
    async::Task<void> holder([&] {
        go.wait();
        lease->release(true);
    });
    // The task is cancelled before it reaches the release.
    holder.cancel();
    go.resume();
    EXPECT_EQ(outcomeOf(holder), "ok");
    // The release still runs disable, and the task still ends with "ok".
    EXPECT_EQ(channel.handler->calls(), (Calls{"enable", "disable"}));
    EXPECT_FALSE(channel.coordinator->sessionDisconnected());
    EXPECT_EQ(channel.triple(), (Channel::Triple{false, 0, false}));
}

// ---- the terminal handler ---------------------------------------------------------------------

TEST(FileTransChannelTests, TerminalHandlerStartsOnceAndOnlyAfterTheWatchdogEndedTheChannel) {
    struct Case {
        const char* name;
        // Ending by watchdog is simulated with `handleSessionDisconnected(true)` and an ordinary
        // end with false.
        bool endByWatchdog;  // otherwise the session's own end, or none
        bool endByDisconnect;
        bool installBefore;      // install a handler before the end
        bool installEmptyAfter;  // install an empty handler after the end, then a real one
        bool notified;
    };
    const Case cases[] = {
        {"healthy channel: installing starts nothing", false, false, true, false, false},
        {"session end without watchdog starts nothing", false, true, true, false, false},
        {"watchdog with a handler installed before", true, false, true, false, true},
        {"watchdog, handler installed afterwards starts at once", true, false, false, false, true},
        {"an empty handler after the watchdog changes nothing; the next one starts", true, false, false, true,
         true},
    };
    for (const auto& c : cases) {
        Channel channel;
        if (c.installBefore) channel.installTerminalHandler();
        if (c.endByWatchdog) channel.coordinator->handleSessionDisconnected(true);
        if (c.endByDisconnect) channel.coordinator->handleSessionDisconnected(false);
        if (c.installEmptyAfter) {
            // A null handler is stored without being started and does not count as a notification.
            channel.service->setTerminalHandler(nullptr);
            EXPECT_FALSE(channel.coordinator->didNotifyTerminalHandler()) << c.name;
        }
        if (!c.installBefore) channel.installTerminalHandler();
        EXPECT_EQ(channel.coordinator->didNotifyTerminalHandler(), c.notified) << c.name;
        if (c.notified) {
            // After the one start, a new handler and a second watchdog end must not start anything
            // again, so the count stays at one.
            channel.terminalRan.wait();
            channel.installTerminalHandler();
            channel.coordinator->handleSessionDisconnected(true);
        }
        EXPECT_EQ(channel.terminalRuns.load(), c.notified ? 1 : 0) << c.name;
    }
}

}  // namespace
}  // namespace qzble
