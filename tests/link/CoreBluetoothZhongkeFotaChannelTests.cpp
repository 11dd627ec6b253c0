// The Zhongke firmware-update channel of a connection, driven through a connected watch.

#include <gtest/gtest.h>

#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/async/Locked.hpp"
#include "qzble/link/CoreBluetoothZhongkeFotaChannel.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace qzble::test {
namespace {

using platform::SimulatedReply;
using platform::WriteType;
using namespace std::chrono_literals;

// Each test starts from a live connection to a freshly added watch: SetUp blocks on the connect
// and keeps the session and its firmware-update channel for the whole test, and TearDown in the
// base class disconnects the watch afterwards.
class ZhongkeChannelTest : public TransportTest {
  protected:
    void SetUp() override {
        watch = addWatch();
        // The connect runs on a task that TearDown also waits for; value() rethrows a failed
        // connect here and can hand the session over only once, so it is kept in the optional.
        session.emplace(connectAsync(deviceFor(watch)).value());
        channel = session->zhongkeFotaChannel;
        ASSERT_TRUE(channel);
    }

    /// The data and write type of every write the watch received on `characteristic` of "FF12".
    std::vector<std::pair<Bytes, WriteType>> writesTo(const platform::BluetoothUUID& characteristic) {
        // Keeps the watch's recording order and drops writes to any other service, so the command
        // channel's traffic never shows up here.
        std::vector<std::pair<Bytes, WriteType>> result;
        for (const auto& write : watch->receivedWrites())
            if (write.service == kFotaService && write.characteristic == characteristic)
                result.emplace_back(write.data, write.type);
        return result;
    }

    std::shared_ptr<platform::SimulatedPeripheral> watch;
    std::optional<QZBLETransportSession> session;
    std::shared_ptr<QZZhongkeFotaChannel> channel;
};

// Until enableNotify succeeds the channel has no characteristics to write to: both writes throw
// characteristicDiscoveryFailed at once, while disableNotify just returns.
TEST_F(ZhongkeChannelTest, BeforeEnablingNothingCanBeWrittenAndDisablingIsHarmless) {
    EXPECT_EQ(errorOf([&] { channel->writeData({0x01}); }), QZBLEError::characteristicDiscoveryFailed());
    EXPECT_EQ(errorOf([&] { channel->writeStart({0x01}); }), QZBLEError::characteristicDiscoveryFailed());
    EXPECT_EQ(errorOf([&] { channel->disableNotify(); }), std::nullopt);
    // Letting the queue turn first means empty logs show that nothing was sent, not that it was
    // still queued.
    flush();
    EXPECT_TRUE(writesTo(kFotaData).empty());
    EXPECT_TRUE(writesTo(kFotaStart).empty());
}

TEST_F(ZhongkeChannelTest, EnabledChannelDeliversItsNotificationsToTheHandlerOnly) {
    // Locked because the handler runs on the transport queue while the test thread reads the list.
    auto received = std::make_shared<async::Locked<std::vector<Bytes>>>();
    channel->enableNotify(
        [received](const Bytes& value) { received->withLock([&](auto& v) { v.push_back(value); }); });
    // Checked without waiting, so enableNotify must return only after the watch has recorded the
    // subscription.
    EXPECT_TRUE(watch->isSubscribed(kFotaNotify));

    watch->notify(kFotaNotify, Bytes{0x01, 0x02});
    watch->notify(kUartNotify, Bytes{0xAB, 0x00, 0x03, 0xFF, 0x91, 0x80});
    // The command channel's value arrives after the channel's, so once it is here both were handled.
    EXPECT_EQ(session->rawDataStream.next(), (Bytes{0xAB, 0x00, 0x03, 0xFF, 0x91, 0x80}));
    // The channel's handler got only its own value; the command channel's frame went to the raw
    // data stream instead.
    EXPECT_EQ(received->get(), std::vector<Bytes>{Bytes({0x01, 0x02})});

    channel->writeData({0x10, 0x11});
    channel->writeStart({0x20});
    // The start write is checked without waiting because writeStart returns only once the write is
    // confirmed; the data write goes without response and may land later, hence the wait below.
    const std::vector<std::pair<Bytes, WriteType>> start{{{0x20}, WriteType::withResponse}};
    EXPECT_EQ(writesTo(kFotaStart), start);
    ASSERT_TRUE(eventually(*queue, [&] { return !writesTo(kFotaData).empty(); }));
    const std::vector<std::pair<Bytes, WriteType>> data{{{0x10, 0x11}, WriteType::withoutResponse}};
    EXPECT_EQ(writesTo(kFotaData), data);

    // After disabling, the values take the ordinary path, and both writes still work.
    channel->disableNotify();
    // Unsubscribing finishes on the queue, so the test polls for it rather than checking at once.
    ASSERT_TRUE(eventually(*queue, [&] { return !watch->isSubscribed(kFotaNotify); }));
    channel->writeData({0x12});
    channel->writeStart({0x21});
    // Two start writes now, one from before and one from after disabling.
    EXPECT_EQ(writesTo(kFotaStart).size(), 2u);
    ASSERT_TRUE(eventually(*queue, [&] { return writesTo(kFotaData).size() == 2; }));
}

TEST_F(ZhongkeChannelTest, ASecondStartWriteWhileOneIsPendingFailsAtOnce) {
    channel->enableNotify([](const Bytes&) {});
    // The watch confirms a start write only after one second of the manual clock, so the first
    // write stays pending until the test moves the clock on.
    watch->scriptWrite(kFotaStart, SimulatedReply::success(1s));
    // Run on a task because writeStart blocks until its confirmation comes.
    async::Task<void> first([channel = channel] { channel->writeStart({0x01}); });
    // The confirmation's delay and the start write's own time-out.
    ASSERT_TRUE(eventually(*queue, [&] { return clock->pendingCount() == 2; }));
    // The second start write does not queue behind the pending one; it throws writeFailed at once.
    EXPECT_EQ(errorOf([&] { channel->writeStart({0x02}); }), QZBLEError::writeFailed());
    EXPECT_FALSE(first.isFinished());
    // Releases the scripted confirmation; value() then rethrows if the first write failed.
    clock->advance(1s);
    first.value();
}

// The first enable resolves the characteristics; a later enable that fails must not drop them,
// which the data write after it shows.
TEST_F(ZhongkeChannelTest, AFailedEnableKeepsThePairItHad) {
    channel->enableNotify([](const Bytes&) {});
    channel->disableNotify();
    watch->scriptNotify(kFotaNotify,
                        SimulatedReply::failure(platform::SimulatedErrors::requestNotSupported()));
    // Any error will do here; errorOf returns an empty optional only if nothing was thrown.
    EXPECT_TRUE(errorOf([&] { channel->enableNotify([](const Bytes&) {}); }));
    channel->writeData({0x30});
    ASSERT_TRUE(eventually(*queue, [&] { return writesTo(kFotaData).size() == 1; }));
}

TEST_F(ZhongkeChannelTest, AfterTheConnectionEndedEveryWriteFailsWithItsError) {
    channel->enableNotify([](const Bytes&) {});
    // Ends the connection through its token while the channel is still enabled.
    transport->disconnect(*session->connectionToken);
    const auto ended = connectionCancelled();
    EXPECT_EQ(errorOf([&] { channel->enableNotify([](const Bytes&) {}); }), ended);
    EXPECT_EQ(errorOf([&] { channel->writeStart({0x01}); }), ended);
    EXPECT_EQ(errorOf([&] { channel->writeData({0x01}); }), ended);
    // Disabling stays a no-op after the end, and setting a readiness handler must not throw
    // either, since an uncaught exception would fail the test.
    EXPECT_EQ(errorOf([&] { channel->disableNotify(); }), std::nullopt);
    channel->setWriteReadyHandler([] {});
}

// ---- time-outs and cancellation ------------------------------------------------------------------

TEST_F(ZhongkeChannelTest, AnUnconfirmedStartWriteAndAnUnansweredNotifySwitchTimeOut) {
    // With no reply to the subscription, only the setup deadline can end the enable.
    watch->scriptNotify(kFotaNotify, SimulatedReply::never());
    async::Task<void> enabling([channel = channel] { channel->enableNotify([](const Bytes&) {}); });
    // The only sleeper is the setup deadline; moving the clock by exactly kSetupTimeout fires it.
    ASSERT_TRUE(advance(1, CoreBluetoothZhongkeFotaChannel::kSetupTimeout));
    EXPECT_EQ(errorOf([&] { enabling.value(); }),
              QZBLEError::notifyFailedMessage("additional service setup timed out"));

    watch->scriptNotify(kFotaNotify, SimulatedReply::success());
    channel->enableNotify([](const Bytes&) {});  // the timed-out request left nothing behind
    watch->scriptWrite(kFotaStart, SimulatedReply::never());
    async::Task<void> start([channel = channel] { channel->writeStart({0x01}); });
    // Same again for the start write's own deadline.
    ASSERT_TRUE(advance(1, CoreBluetoothZhongkeFotaChannel::kStartWriteTimeout));
    EXPECT_EQ(errorOf([&] { start.value(); }), QZBLEError::writeFailedMessage("write timed out"));

    watch->scriptWrite(kFotaStart, SimulatedReply::success());
    channel->writeStart({0x02});
    EXPECT_EQ(clock->pendingCount(), 0u) << "a finished call leaves no deadline behind";
}

TEST_F(ZhongkeChannelTest, EveryBlockingCallEndsWithItsTasksCancellation) {
    watch->scriptNotify(kFotaNotify, SimulatedReply::never());
    async::Task<void> enabling([channel = channel] { channel->enableNotify([](const Bytes&) {}); });
    // Two setNotifyValue calls on the radio mean the enable request is already in flight, so the
    // cancel below hits a waiting call rather than one that has not started.
    ASSERT_TRUE(eventually(*queue, [&] { return calls(platform::RadioCall::Kind::setNotifyValue) == 2; }));
    enabling.cancel();
    const auto cancelled = QZBLEError::cancelledMessage("BLE operation cancelled");
    EXPECT_EQ(errorOf([&] { enabling.value(); }), cancelled);

    watch->scriptNotify(kFotaNotify, SimulatedReply::success());
    channel->enableNotify([](const Bytes&) {});
    watch->scriptWrite(kFotaStart, SimulatedReply::never());
    async::Task<void> start([channel = channel] { channel->writeStart({0x01}); });
    // With a confirmation that never comes, the start write's deadline is the only sleeper.
    ASSERT_TRUE(eventually(*queue, [&] { return clock->pendingCount() == 1; }));
    start.cancel();
    EXPECT_EQ(errorOf([&] { start.value(); }), cancelled);
    // The cancelled deadline leaves the clock asynchronously, so the test waits for it.
    EXPECT_TRUE(eventually(*queue, [&] { return clock->pendingCount() == 0; }));
}

// ---- host code on the transport queue ----------------------------------------------------------

// Handlers run on the transport queue; a blocking call from one fails at once instead of
// deadlocking the whole transport, and a handler that throws is logged and ignored.
TEST_F(ZhongkeChannelTest, BlockingCallsFromHandlersFailAtOnceAndThrowingHandlersAreIgnored) {
    // Shared with handlers that run on the transport queue; each entry is one attempted call's
    // outcome.
    auto outcomes = std::make_shared<async::Locked<std::vector<std::optional<QZBLEError>>>>();
    auto record = [outcomes](std::optional<QZBLEError> error) {
        outcomes->withLock([&](auto& v) { v.push_back(std::move(error)); });
    };
    const auto executor = session->executor;
    // Any value other than 0xEE makes two blocking calls from inside the handler, both recorded;
    // 0xEE makes the handler throw instead.
    channel->enableNotify([channel = channel, executor, record](const Bytes& value) {
        if (value == Bytes{0xEE}) throw std::runtime_error("host bug");
        record(errorOf([&] { channel->writeData({0x01}); }));
        record(errorOf([&] {
            executor->execute(BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel());
        }));
    });
    // The readiness handler also runs on the transport queue, so its start write must fail the
    // same way.
    channel->setWriteReadyHandler(
        [channel = channel, record] { record(errorOf([&] { channel->writeStart({0x02}); })); });

    watch->notify(kFotaNotify, Bytes{0x01});
    watch->notify(kFotaNotify, Bytes{0xEE});
    // Room for a single write without response makes the second data write wait for room, and that
    // readiness reaches the handler set above.
    watch->setWriteWithoutResponseBuffer(1);
    channel->writeData({0x10});
    channel->writeData({0x11});  // waits for room: the readiness reaches the handler
    // At least three outcomes: two from the handler for 0x01 and one from the readiness handler.
    ASSERT_TRUE(eventually(*queue, [&] { return outcomes->get().size() >= 3; }));

    for (const auto& outcome : outcomes->get()) {
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->code(), QZBLEErrorCode::protocolInvalid);
        EXPECT_NE(std::string(outcome->what()).find("transport queue"), std::string::npos) << outcome->what();
    }
    // The throwing handler is logged exactly once and stops nothing.
    EXPECT_EQ(logger->linesContaining("secondary notify handler threw; ignored").size(), 1u);
    // The link is still whole: a command from a task works.
    watch->setWriteHandler([weak = std::weak_ptr(watch)](const platform::SimulatedWrite& write) {
        if (write.characteristic != kUartWrite) return;
        if (auto w = weak.lock()) w->notify(kUartNotify, Bytes{0xAB, 0x00, 0x04, 0xFF, 0x91, 0x80, 0x01});
    });
    // A command from the test thread still gets its answer after all the failed calls.
    EXPECT_TRUE(executor->execute(BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel()));
}

/// Calls `hook` (once) from inside the first traffic line, on the transport queue.
class HookedLogger : public RecordingLogger {
  public:
    using RecordingLogger::log;
    // Records the line first, then takes the hook under the lock and clears it so it runs only
    // once; it runs after the lock is released so that lines the hook itself logs do not deadlock
    // on the mutex.
    void log(QZBLELogLevel level, const std::string& tag, const std::string& message) override {
        RecordingLogger::log(level, tag, message);
        std::function<void()> run;
        {
            std::lock_guard lock(mutex);
            run = std::exchange(hook, nullptr);
        }
        if (run) run();
        // Throws only after recording and running the hook, so the transport sees a logger that
        // throws on every line.
        if (throwing) throw std::runtime_error("logger bug");
    }
    std::mutex mutex;
    std::function<void()> hook;
    std::atomic<bool> throwing{false};
};

// Builds a transport whose logger calls back into the link or throws, handing it the radio
// directly as its central factory.
TEST_F(TransportTest, ALoggerThatCallsTheLinkOrThrowsStallsNothing) {
    auto hooked = std::make_shared<HookedLogger>();
    auto own = std::make_shared<CoreBluetoothTransport>(BLEServiceConfiguration::nordicUART(),
                                                        BLEAdvertisementParser{}, BLEPacketizer(20, 19),
                                                        hooked, sharedEvents, queue, 0.3, simulatedRadio);
    auto watch = addWatch();
    // Connected on the test thread, which blocks until the session is ready.
    auto session = own->connectSession(deviceFor(watch), connectOptions());
    std::optional<QZBLEError> fromLogger;
    std::optional<QZBLEError> disconnectFromLogger;
    {
        // Locked because log can already be running on the transport queue.
        std::lock_guard lock(hooked->mutex);
        // Runs on the transport queue inside the next log line; the blocking command and the
        // disconnect are expected to fail there instead of deadlocking, and both errors are kept
        // for the checks below.
        hooked->hook = [&, executor = session.executor, token = *session.connectionToken] {
            fromLogger = errorOf([&] {
                executor->execute(BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel());
            });
            disconnectFromLogger = errorOf([&] { own->disconnect(token); });
        };
    }
    // From here on every log call throws after recording its line and running the hook.
    hooked->throwing = true;
    watch->notify(kUartNotify, Bytes{0x01, 0x02});
    // The notification still reaches the session despite the throwing logger, and the hook has run
    // by the time the test checks its results.
    EXPECT_EQ(session.rawDataStream.next(), (Bytes{0x01, 0x02}));
    ASSERT_TRUE(fromLogger);
    EXPECT_EQ(fromLogger->code(), QZBLEErrorCode::protocolInvalid);
    ASSERT_TRUE(disconnectFromLogger);
    EXPECT_EQ(disconnectFromLogger->code(), QZBLEErrorCode::protocolInvalid);
    // Switched off so the real disconnect below logs normally.
    hooked->throwing = false;
    own->disconnect(*session.connectionToken);
    // The ended connection closes the raw data stream, so next returns nothing.
    EXPECT_FALSE(session.rawDataStream.next());
}

}  // namespace
}  // namespace qzble::test
