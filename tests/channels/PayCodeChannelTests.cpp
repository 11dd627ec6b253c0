/*
 * Exercises the pay-code channel service end to end against a scripted host handler: public
 * enable, write and disable calls, session leases, inbound reassembly and the session's end. Each
 * PayCode value pairs one handler with one service. Tests that share a QZPayCodeClientOwnerGate
 * between two PayCode values model two sessions of one client competing for a single owner. The
 * scripted handler records every call, written frame and split number, and can be told to fail or
 * block a named call. The threaded cases use that to end a session while enable is still running
 * inside the handler. Outcomes are compared as the strings outcomeOfCall gives, so lease errors
 * and public QZBLEError texts are told apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channels/ChannelTestSupport.hpp"
#include "common/HexFrames.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/channels/paycode/PayCodeChannelCoordinator.hpp"
#include "qzble/channels/paycode/PayCodeChannelService.hpp"
#include "qzble/channels/paycode/PayCodeGATTChannelState.hpp"
#include "qzble/channels/paycode/PayCodeGATTFrameCodec.hpp"
#include "qzble/channels/paycode/QZPayCodeChannelLease.hpp"
#include "qzble/channels/paycode/QZPayCodeChannelLeaseError.hpp"
#include "qzble/channels/paycode/QZPayCodeClientOwnerGate.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {
namespace {

using channeltest::outcomeOfCall;
using channeltest::ScriptedPayCodeHandler;
using channeltest::Step;
using channeltest::text;
using testing::hexFrame;
using Calls = std::vector<std::string>;

// Expected outcome strings: the first three are public QZBLEError texts from the service, while
// the lease: ones are what outcomeOfCall reports for lease acquisition or use.
const std::string kDisconnected = text(QZBLEError::disconnectedDuringCommand());
const std::string kInUse = text(QZBLEError::vendorFailedMessage("pay-code channel already in use"));
const std::string kNotEnabled = text(QZBLEError::vendorFailedMessage("channel is not enabled"));
const std::string kLeaseInUse = "lease:channelInUse";
const std::string kLeaseUnavailable = "lease:transportUnavailable";
const std::string kLeaseDisconnected = "lease:sessionDisconnected";

// Builds a deterministic payload whose byte at index i is i % 251, so encoding the same length
// always yields the same frames to compare against.
Bytes payloadOf(std::size_t length) {
    Bytes payload(length);
    for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<std::uint8_t>(i % 251);
    return payload;
}

// One session's pay-code channel, on a gate that a test may share between sessions.
struct PayCode {
    // Handed to the service unless withHandler is false, so the test can script it and read its
    // record after the service calls it.
    std::shared_ptr<ScriptedPayCodeHandler> handler = std::make_shared<ScriptedPayCodeHandler>();
    std::shared_ptr<PayCodeChannelService> service;
    std::vector<Bytes> payloads;
    // Counts runs of the lease's disconnect callback; atomic because the threaded cases read it
    // while a Task thread may still be running.
    std::atomic<int> disconnects{0};
    // Guards payloads against the payload callback appending from whichever thread delivers
    // frames.
    std::mutex mutex;

    // Defaults give a switched-on service with its own gate and a handler. Passing a shared gate
    // makes this one session of a multi-session client, and switchedOn or withHandler select the
    // refusing configurations.
    explicit PayCode(
        std::shared_ptr<QZPayCodeClientOwnerGate> gate = std::make_shared<QZPayCodeClientOwnerGate>(),
        bool switchedOn = true, bool withHandler = true)
        : service(std::make_shared<PayCodeChannelService>(withHandler ? handler : nullptr, switchedOn,
                                                          std::move(gate))) {}
    // Unblocks any call the handler still holds, so no Task thread stays waiting inside the
    // handler when the PayCode is destroyed.
    ~PayCode() { handler->releaseBlocked(); }

    // The payload callback records each reassembled payload. The disconnect callback counts and
    // also logs onDisconnect into the handler's call list, so tests can check its order against
    // the handler's own onSessionDisconnected.
    std::shared_ptr<QZPayCodeChannelLease> lease() {
        return service->acquireSessionLease(
            [this](const Bytes& payload) {
                std::lock_guard guard(mutex);
                payloads.push_back(payload);
            },
            [this] {
                ++disconnects;
                // The host hears of the end after the handler did.
                handler->call("onDisconnect");
            });
    }
    /// The session's end, in the session's order.
    void endSession() {
        // markDisconnected hands the lease's disconnect callback out at most once, so a second
        // endSession runs nothing. Invoking it only after the coordinator has told the handler
        // gives the onSessionDisconnected-then-onDisconnect order asserted below.
        auto callback = service->gattState()->markDisconnected();
        service->coordinator()->handleSessionDisconnected();
        if (callback) callback();
    }
    // The client-wide gate has no owner, so any session of the client may take the channel.
    bool gateFree() const { return !service->clientOwnerGate()->owner(); }
    // Neither a public owner nor a lease holds this session's coordinator, and the channel is not
    // left enabled.
    bool ownerless() const {
        return !service->coordinator()->owner() && !service->coordinator()->channelEnabled();
    }
};

// Both refusing configurations must fail every public call with one error and refuse leases as
// transportUnavailable. They must never touch the handler, the gate or the GATT state's owner.
TEST(PayCodeChannelTests, SwitchedOffOrWithoutHandlerEveryOperationIsRefusedAndNothingIsCalled) {
    struct Case {
        const char* name;
        bool switchedOn;
        bool withHandler;
        std::string publicError;
    };
    const Case cases[] = {
        {"switch off", false, true, text(QZBLEError::unsupported())},
        {"no handler", true, false,
         text(QZBLEError::vendorFailedMessage("pay-code channel handler unavailable"))},
    };
    for (const auto& c : cases) {
        PayCode channel(std::make_shared<QZPayCodeClientOwnerGate>(), c.switchedOn, c.withHandler);
        auto& service = *channel.service;
        EXPECT_EQ(outcomeOfCall([&] { service.enable(); }), c.publicError) << c.name;
        EXPECT_EQ(outcomeOfCall([&] { service.disable(); }), c.publicError) << c.name;
        EXPECT_EQ(outcomeOfCall([&] { service.write({1}, 0); }), c.publicError) << c.name;
        EXPECT_EQ(outcomeOfCall([&] { service.sendPayload({1}); }), c.publicError) << c.name;
        EXPECT_EQ(outcomeOfCall([&] { channel.lease(); }), kLeaseUnavailable) << c.name;
        EXPECT_TRUE(channel.handler->calls().empty()) << c.name;
        EXPECT_TRUE(channel.gateFree()) << c.name;
        EXPECT_FALSE(service.gattState()->ownerID()) << c.name;
    }
}

TEST(PayCodeChannelTests, PublicOwnerEnablesOnceWritesOnlyWhenEnabledAndGivesTheChannelUp) {
    PayCode channel;
    auto& service = *channel.service;
    service.disable();  // no owner: nothing to do
    // Writing before any enable is refused without reaching the handler.
    EXPECT_EQ(outcomeOfCall([&] { service.write({1}, 0); }), kNotEnabled);
    service.enable();
    // A second enable by the same owner adds no handler call, as the single "enable" in the
    // expected list shows.
    service.enable();
    service.write({0xAA}, 9);
    // writeBytes forwards its split number as given, even -2. sendPayload writes each encoded
    // frame with split number 0, and 300 bytes become two frames, hence four writes in all.
    service.writeBytes({0xBB}, -2);
    service.sendPayload(payloadOf(300));
    service.disable();
    EXPECT_EQ(outcomeOfCall([&] { service.sendPayload({1}); }), kNotEnabled);
    EXPECT_EQ(channel.handler->calls(), (Calls{"enable", "write", "write", "write", "write", "disable"}));
    const auto frames = PayCodeGATTFrameCodec::encode(payloadOf(300));
    EXPECT_EQ(channel.handler->writes(), (std::vector<Bytes>{{0xAA}, {0xBB}, frames[0], frames[1]}));
    EXPECT_EQ(channel.handler->splitNumbers(), (std::vector<std::int64_t>{9, -2, 0, 0}));
    EXPECT_TRUE(channel.ownerless());
    EXPECT_TRUE(channel.gateFree());
}

TEST(PayCodeChannelTests, SendPayloadStopsAtTheFirstFailedFrameAndRefusesOverlongPayloads) {
    PayCode channel;
    channel.service->enable();
    channel.handler->script("write", Step::returns);
    channel.handler->script("write", Step::fails);
    // 483 bytes encode to three frames (240 + 242 + 1). The second write fails, its host error
    // surfaces, and the third frame is never attempted.
    EXPECT_EQ(outcomeOfCall([&] { channel.service->sendPayload(payloadOf(483)); }), "host error");
    EXPECT_EQ(channel.handler->writes().size(), 2u);  // the third frame was not written
    // 65536 is one past what the two-byte length field holds, so it is refused before any frame is
    // written, as the unchanged write count shows.
    EXPECT_EQ(outcomeOfCall([&] { channel.service->sendPayload(payloadOf(65536)); }),
              text(QZBLEError::vendorFailedMessage("pay-code payload exceeds 65535 bytes")));
    EXPECT_EQ(channel.handler->writes().size(), 2u);
    EXPECT_TRUE(channel.service->coordinator()->channelEnabled());  // a failed write changes nothing
}

TEST(PayCodeChannelTests, FailedHandlerCallsLeaveNoOwnerAndAFreeGate) {
    struct Case {
        const char* name;
        std::function<void(PayCode&)> run;
    };
    const Case cases[] = {
        {"enable fails",
         [](PayCode& c) {
             c.handler->script("enable", Step::fails);
             EXPECT_EQ(outcomeOfCall([&] { c.service->enable(); }), "host error");
         }},
        {"disable fails",
         [](PayCode& c) {
             c.service->enable();
             c.handler->script("disable", Step::fails);
             EXPECT_EQ(outcomeOfCall([&] { c.service->disable(); }), "host error");
         }},
        {"lease enable fails",
         [](PayCode& c) {
             c.handler->script("enable", Step::fails);
             EXPECT_EQ(outcomeOfCall([&] { c.lease(); }), "host error");
             EXPECT_FALSE(c.service->gattState()->ownerID());
         }},
        {"lease disable fails on close",
         [](PayCode& c) {
             auto lease = c.lease();
             c.handler->script("disable", Step::fails);
             EXPECT_EQ(outcomeOfCall([&] { lease->close(); }), "host error");
             // A close whose disable failed still marks the lease closed, so the second close does
             // nothing and succeeds.
             EXPECT_TRUE(lease->state()->isClosed());
             EXPECT_EQ(outcomeOfCall([&] { lease->close(); }), "ok");
         }},
    };
    // Each case runs on a fresh channel. Afterwards no owner may remain, the gate must be free,
    // and a new lease must open and close.
    for (const auto& c : cases) {
        PayCode channel;
        c.run(channel);
        EXPECT_TRUE(channel.ownerless()) << c.name;
        EXPECT_TRUE(channel.gateFree()) << c.name;
        // The channel can be taken again.
        EXPECT_EQ(outcomeOfCall([&] { channel.lease()->close(); }), "ok") << c.name;
    }
}

TEST(PayCodeChannelTests, OneOwnerAcrossTheSessionsOfAClient) {
    auto gate = std::make_shared<QZPayCodeClientOwnerGate>();
    PayCode a(gate);
    PayCode b(gate);
    a.service->enable();
    EXPECT_EQ(outcomeOfCall([&] { b.service->enable(); }), kInUse);
    EXPECT_EQ(outcomeOfCall([&] { b.lease(); }), kLeaseInUse);
    EXPECT_EQ(outcomeOfCall([&] { a.lease(); }), kLeaseInUse);  // the public owner holds a's own channel
    a.service->disable();

    auto lease = b.lease();
    // While b's lease holds the shared gate, public enable fails in either session. b's public
    // disable is refused too, since the caller is not the owner.
    EXPECT_EQ(outcomeOfCall([&] { a.service->enable(); }), kInUse);
    EXPECT_EQ(outcomeOfCall([&] { b.service->enable(); }), kInUse);
    EXPECT_EQ(outcomeOfCall([&] { b.service->disable(); }), kInUse);
    // b's channel is enabled for the lease, yet a public write needs a public owner and is refused
    // as not enabled.
    EXPECT_EQ(outcomeOfCall([&] { b.service->write({1}, 0); }), kNotEnabled);
    b.endSession();  // the session's end frees the client's gate
    a.service->enable();
    // b's handler saw the lease's enable, then the session end and the lease's disconnect notice;
    // the lease was never closed, so no disable follows.
    EXPECT_TRUE(b.handler->calls() == (Calls{"enable", "onSessionDisconnected", "onDisconnect"}));

    // The gate itself: an owner cannot take it twice, and only the owner frees it.
    QZPayCodeClientOwnerGate own;
    const UUID id = UUID::random();
    own.acquire(id);
    // Acquiring again with the same id throws rather than succeeding twice, and releasing with a
    // different id leaves the owner in place.
    EXPECT_THROW(own.acquire(id), QZPayCodeChannelLeaseError);
    own.release(UUID::random());
    EXPECT_EQ(own.owner(), id);
    own.release(id);
    EXPECT_FALSE(own.owner());
}

TEST(PayCodeChannelTests, LeaseOwnsTheChannelReceivesPayloadsAndClosesOnce) {
    PayCode channel;
    channel.service->receive(hexFrame("02 00 01 00 01"));  // no lease yet: dropped
    auto lease = channel.lease();
    // A lease makes the channel its own: public writes find no public enable, and public enable
    // finds the gate taken.
    EXPECT_EQ(outcomeOfCall([&] { channel.service->write({1}, 0); }), kNotEnabled);
    EXPECT_EQ(outcomeOfCall([&] { channel.service->enable(); }), kInUse);
    const auto frames = PayCodeGATTFrameCodec::encode(payloadOf(300));
    // Frames of one payload reassemble across unrelated inbound traffic whose first byte is not
    // 0x02.
    channel.service->receive(frames[0]);
    channel.service->receive(hexFrame("AB 00 04 FF 91 80 01 39"));  // other traffic passes by
    channel.service->receive(frames[1]);
    lease->sendPayload(payloadOf(300));
    lease->close();
    // The second close is ignored; only one disable appears in the handler's calls.
    lease->close();
    channel.service->receive(hexFrame("02 00 01 00 01"));  // closed: dropped
    EXPECT_EQ(outcomeOfCall([&] { lease->sendPayload({1}); }), kLeaseDisconnected);

    EXPECT_EQ(channel.payloads, std::vector<Bytes>{payloadOf(300)});
    EXPECT_EQ(channel.handler->calls(), (Calls{"enable", "write", "write", "disable"}));
    EXPECT_EQ(channel.handler->writes(), frames);
    EXPECT_EQ(channel.handler->splitNumbers(), (std::vector<std::int64_t>{0, 0}));
    EXPECT_TRUE(channel.ownerless());
    EXPECT_TRUE(channel.gateFree());
}

TEST(PayCodeChannelTests, SessionEndWithALeaseOpenTellsTheHandlerThenTheLeaseOnce) {
    PayCode channel;
    auto lease = channel.lease();
    channel.endSession();
    // A repeated end finds nothing left, so the handler and the lease each hear of it once.
    channel.endSession();
    EXPECT_EQ(channel.handler->calls(), (Calls{"enable", "onSessionDisconnected", "onDisconnect"}));
    EXPECT_EQ(channel.disconnects.load(), 1);
    // After the end, sends on the lease fail with the public disconnected error rather than a
    // lease error. Close still succeeds, with no disable sent.
    EXPECT_EQ(outcomeOfCall([&] { lease->sendPayload({1}); }), kDisconnected);
    EXPECT_EQ(outcomeOfCall([&] { lease->close(); }), "ok");
    EXPECT_EQ(outcomeOfCall([&] { channel.lease(); }), kLeaseDisconnected);
    EXPECT_EQ(outcomeOfCall([&] { channel.service->enable(); }), kDisconnected);
    EXPECT_EQ(channel.handler->calls().size(), 3u);  // no disable, nothing after the end
    EXPECT_TRUE(channel.gateFree());

    // A host notice that throws still frees the client's gate.
    PayCode failing;
    failing.lease();
    // onSessionDisconnected is scripted to throw. endSession is called bare, so the coordinator
    // must contain the error and still free the gate and run the disconnect callback.
    failing.handler->script("onSessionDisconnected", Step::fails);
    failing.endSession();
    EXPECT_TRUE(failing.gateFree());
    EXPECT_EQ(failing.disconnects.load(), 1);

    // Without an owner the handler hears nothing of the end.
    PayCode idle;
    idle.endSession();
    EXPECT_TRUE(idle.handler->calls().empty());
}

TEST(PayCodeChannelTests, SessionEndWhileTheHandlerEnablesFailsTheAcquisitionAndFreesEverything) {
    struct Case {
        const char* name;
        std::function<void(PayCode&)> operation;
        std::string error;
    };
    const Case cases[] = {
        {"public enable", [](PayCode& c) { c.service->enable(); }, kDisconnected},
        {"lease", [](PayCode& c) { c.lease(); }, kLeaseDisconnected},
    };
    for (const auto& c : cases) {
        PayCode channel;
        // enable blocks inside the handler, so the session can end while the acquisition is still
        // in progress.
        channel.handler->script("enable", Step::blocks);
        async::Task<void> acquiring([&] { c.operation(channel); });
        // Wait until the Task thread is inside the handler's enable before ending the session.
        ASSERT_TRUE(channel.handler->waitForCalls(1)) << c.name;
        channel.endSession();
        EXPECT_TRUE(channel.gateFree()) << c.name;  // freed at the end, not when the call returns
        channel.handler->releaseBlocked();
        // Once released, the acquisition sees the session has ended and fails with the operation's
        // own disconnected error.
        EXPECT_EQ(channeltest::outcomeOf(acquiring), c.error) << c.name;
        EXPECT_TRUE(channel.ownerless()) << c.name;
        EXPECT_FALSE(channel.service->gattState()->ownerID()) << c.name;
        EXPECT_EQ(channel.disconnects.load(), 0) << c.name;  // the lease never stood
    }
}

// A public enable() that fails late must not switch off the lease that took the channel meanwhile.
TEST(PayCodeChannelTests, ALateFailureOfThePublicOwnerLeavesTheNextOwnersChannelEnabled) {
    PayCode channel;
    channel.handler->script("enable", Step::blocks);
    async::Task<void> slowEnable([&] { channel.service->enable(); });
    ASSERT_TRUE(channel.handler->waitForCalls(1));
    channel.service->disable();  // the owner changes its mind while the link is still enabling
    // With the public owner gone, the lease may take the channel while the first enable is still
    // blocked.
    auto lease = channel.lease();

    channel.handler->releaseBlocked();
    // The stale public enable fails once it returns, yet must not disable the channel the lease
    // now relies on.
    EXPECT_EQ(channeltest::outcomeOf(slowEnable), kDisconnected);
    EXPECT_TRUE(channel.service->coordinator()->channelEnabled());
    EXPECT_EQ(outcomeOfCall([&] { lease->sendPayload({0x01, 0x02}); }), "ok");
    // A two-byte payload fits one single frame: 0x02, kind 0x00, little-endian length 2, then the
    // two bytes.
    EXPECT_EQ(channel.handler->writes(), std::vector<Bytes>{hexFrame("02 00 02 00 01 02")});
    lease->close();
    EXPECT_TRUE(channel.gateFree());
}

}  // namespace
}  // namespace qzble
