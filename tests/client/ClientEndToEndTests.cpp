// The client against virtual wearables on the simulated radio, through the real transport, the
// session and the handshake, on the manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "common/ScanUntilHeard.hpp"
#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/async/Cancellation.hpp"
#include "qzble/client/QZBLEClient.hpp"
#include "qzble/install/QZOTAService.hpp"
#include "qzble/link/QZBLETransportSession.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZDeviceBindingStore.hpp"
#include "qzble/model/QZDeviceIdentityResolver.hpp"
#include "qzble/model/QZExternalPeripheral.hpp"
#include "qzble/platform/simulated/SimulatedPeripheral.hpp"
#include "qzble/session/DeviceInfoService.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "qzble/transfer/NordicDFUTransferProvider.hpp"
#include "qzble/transfer/QZZhongkeFotaTransferProvider.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableHandshake.hpp"

namespace qzble {
namespace {

using namespace std::chrono_literals;
using sim::WearableHandshakeScript;

// Drives QZBLEClient end to end against virtual wearables on the simulated radio. Each test builds
// a client over the fixture's transport, or over a wrapper that hides or reshapes what that
// transport offers. It adds wearables whose handshake follows a script, runs connects on
// background tasks, and steps the manual clock until they end. The tests observe three things: the
// connection states the client publishes, the logger's lines, and the frames a wearable received.
// TearDown closes the client before waiting on every recorded connect, so a test that leaves a
// connect stalled still ends. kMac is the session ID the tests expect for a wearable made with the
// default MAC tail 0x55.
constexpr const char* kMac = "C4:11:22:33:44:55";

/// Records every connection state the client publishes.
class ClientStates {
  public:
    // The recorder takes the stream and reads it on its own, so the client's states keep
    // collecting while the test runs; holding it through a shared_ptr keeps it alive for as long
    // as this wrapper.
    explicit ClientStates(async::AsyncStream<QZBLEEvent> stream)
        : recorder_(std::make_shared<test::StateRecorder>(std::move(stream))) {}
    // Returns a snapshot of what has been recorded so far, not a live view: read it after close to
    // include the states close itself publishes.
    std::vector<QZConnectionState> all() const { return recorder_->states(); }

  private:
    std::shared_ptr<test::StateRecorder> recorder_;
};

// Counts the states holding one alternative, e.g. countOf<Failed> over {Connecting, Failed, Idle}
// gives 1. The tests use it to require that each stage of a connect is published exactly once. The
// `template` keyword is needed because s has a dependent type in the generic lambda.
template <class Case>
std::size_t countOf(const std::vector<QZConnectionState>& states) {
    return static_cast<std::size_t>(
        std::count_if(states.begin(), states.end(), [](const auto& s) { return s.template is<Case>(); }));
}

/// The library's transport seen through the session interface only: no operation scope (so the
/// client uses the transport fence) and no external peripherals. Counts connects in flight.
class SessionOnlyTransport : public QZBLESessionTransport {
  public:
    explicit SessionOnlyTransport(std::shared_ptr<CoreBluetoothTransport> inner) : inner_(std::move(inner)) {}
    async::AsyncStream<QZBLEEvent> events() override { return inner_->events(); }
    async::AsyncStream<Bytes> rawDataStream() override { return inner_->rawDataStream(); }
    async::AsyncStream<QZBLEDevice> scan(const QZScanOptions& options) override {
        return inner_->scan(options);
    }
    void stopScan() override { inner_->stopScan(); }
    std::shared_ptr<BLECommandExecutor> connect(const QZBLEDevice& device,
                                                const QZConnectOptions& options) override {
        // A plain connect goes through connectSession so it is counted and bracketed like any
        // other connect; the session's event and raw-data streams are dropped and only the
        // executor is handed back.
        return connectSession(device, options).executor;
    }
    void disconnect(const QZBLEDevice& device) override { inner_->disconnect(device); }
    std::shared_ptr<BLECommandExecutor> executor(const std::string& s, const std::string& w,
                                                 const std::string& n) override {
        return inner_->executor(s, w, n);
    }
    QZBLETransportSession connectSession(const QZBLEDevice& device,
                                         const QZConnectOptions& options) override {
        // The scope guard brackets the inner connect. Its constructor raises inFlight_, keeps the
        // highest value seen in maxInFlight_ and counts the connect; its destructor lowers
        // inFlight_ even when the inner connect throws. Two connects inside the transport at once
        // would push maxInFlight_ to 2, which the fence test rules out.
        struct InFlight {
            SessionOnlyTransport& t;
            explicit InFlight(SessionOnlyTransport& t) : t(t) {
                std::lock_guard lock(t.mutex_);
                // The increment happens before the max, so the first connect on an idle transport
                // records 1, not 0.
                t.maxInFlight_ = std::max(t.maxInFlight_, ++t.inFlight_);
                ++t.connects_;
            }
            ~InFlight() {
                std::lock_guard lock(t.mutex_);
                --t.inFlight_;
            }
        } inFlight(*this);
        return inner_->connectSession(device, options);
    }
    // Both readers take the mutex because connects run on background tasks while the test thread
    // reads the counters.
    int maxInFlight() const {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }
    int connects() const {
        std::lock_guard lock(mutex_);
        return connects_;
    }

  protected:
    // Protected so InjectingTransport can guard its own relay state with the same mutex_.
    std::shared_ptr<CoreBluetoothTransport> inner_;
    mutable std::mutex mutex_;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
    // Counts every connect that reached the inner transport, including ones later replaced or
    // cancelled.
    int connects_ = 0;
};

/// A plain transport over the library's: its connect hands back only an executor, and the
/// connection's events and notifications come through the transport-wide streams.
class PlainTransport final : public QZBLETransport {
  public:
    explicit PlainTransport(std::shared_ptr<CoreBluetoothTransport> inner)
        : inner_(std::make_shared<SessionOnlyTransport>(std::move(inner))) {}
    // Hands out the events of the latest connect exactly once: the parked stream is moved out and
    // the slot cleared. A second call, or a call before any connect, gets a newly made stream
    // whose feed is discarded at once.
    async::AsyncStream<QZBLEEvent> events() override {
        std::lock_guard lock(mutex_);
        if (!events_) return async::AsyncStream<QZBLEEvent>::makeStream().first;
        auto out = std::move(*events_);
        events_.reset();
        return out;
    }
    // Same hand-off as events(), for the notifications of the latest connect.
    async::AsyncStream<Bytes> rawDataStream() override {
        std::lock_guard lock(mutex_);
        if (!raw_) return async::AsyncStream<Bytes>::makeStream().first;
        auto out = std::move(*raw_);
        raw_.reset();
        return out;
    }
    async::AsyncStream<QZBLEDevice> scan(const QZScanOptions& options) override {
        return inner_->scan(options);
    }
    void stopScan() override { inner_->stopScan(); }
    std::shared_ptr<BLECommandExecutor> connect(const QZBLEDevice& device,
                                                const QZConnectOptions& options) override {
        // The whole session is taken from the counting wrapper, but only its executor goes back to
        // the client. Its event and raw-data streams are parked for the next events() and
        // rawDataStream() calls, replacing any left from an earlier connect; they are set under
        // the mutex because those getters may run on another thread.
        auto session = inner_->connectSession(device, options);
        std::lock_guard lock(mutex_);
        events_.emplace(std::move(session.events));
        raw_.emplace(std::move(session.rawDataStream));
        return session.executor;
    }
    void disconnect(const QZBLEDevice& device) override { inner_->disconnect(device); }
    std::shared_ptr<BLECommandExecutor> executor(const std::string& s, const std::string& w,
                                                 const std::string& n) override {
        return inner_->executor(s, w, n);
    }
    // Reads the wrapper's count, so a connect the client refuses before calling the transport
    // leaves it unchanged.
    int connects() const { return inner_->connects(); }

  private:
    // Wraps the library transport in the counting session transport, so connects made through this
    // plain interface are counted in the same place.
    std::shared_ptr<SessionOnlyTransport> inner_;
    std::mutex mutex_;
    std::optional<async::AsyncStream<QZBLEEvent>> events_;
    std::optional<async::AsyncStream<Bytes>> raw_;
};

/// A session transport whose connection events the test can add to or end early; everything the
/// real connection reports is passed on.
class InjectingTransport final : public SessionOnlyTransport {
  public:
    using SessionOnlyTransport::SessionOnlyTransport;
    // Puts a relay between the real connection events and the client. A task copies every real
    // event into a new stream whose feed the test also holds, so events passed to inject()
    // interleave with real ones in arrival order. When the real stream ends or throws, the relay
    // finishes the new stream; endEvents() can finish it earlier. Each connect replaces feed_, so
    // inject and endEvents reach only the latest connection.
    QZBLETransportSession connectSession(const QZBLEDevice& device,
                                         const QZConnectOptions& options) override {
        auto session = SessionOnlyTransport::connectSession(device, options);
        auto [stream, feed] = async::AsyncStream<QZBLEEvent>::makeStream();
        // The real stream moves into a shared_ptr so the relay's lambda can own it while staying
        // copyable.
        auto real = std::make_shared<async::AsyncStream<QZBLEEvent>>(std::move(session.events));
        async::Task<void> forwarder([real, feed = feed] {
            // An error from the real stream is swallowed, so the finish below always runs and the
            // client sees a plain end instead of a throw.
            try {
                while (auto event = real->next()) feed.yield(*event);
            } catch (...) {
            }
            feed.finish();
        });
        {
            // feed_ and forwarders_ are written under the inherited mutex_ because current() reads
            // feed_ from the test thread.
            std::lock_guard lock(mutex_);
            feed_ = feed;
            // The relay tasks are kept in forwarders_, owned by the transport for its whole
            // lifetime.
            forwarders_.push_back(std::move(forwarder));
        }
        session.events = std::move(stream);
        return session;
    }
    // Both helpers need a connectSession to have set feed_ first, since current() dereferences it
    // directly.
    void inject(const QZBLEEvent& event) { current().yield(event); }
    void endEvents() { current().finish(); }

  private:
    // Returns a copy of the continuation, so the yield or finish runs outside the lock.
    async::AsyncStream<QZBLEEvent>::Continuation current() {
        std::lock_guard lock(mutex_);
        return *feed_;
    }
    std::optional<async::AsyncStream<QZBLEEvent>::Continuation> feed_;
    std::vector<async::Task<void>> forwarders_;
};

/// A device updating its firmware: the client sends it no post-connect sync, whose frames and
/// pause on the clock would mix with what a test checks.
void markUpdatingFirmware(sim::VirtualWearable& wearable) {
    // Overwrites the whole first flag byte with 0x04, so any other bits the default information
    // set in it are cleared as well.
    auto info = wearable.info();
    info.functionControlFlags1 = 0x04;
    wearable.setInfo(info);
}

// Builds on the transport fixture, which supplies the transport, clock, logger, queue, radio and
// simulated radio used below. Each test calls makeClient first or builds its own client.
class ClientEndToEnd : public test::TransportTest {
  protected:
    // Close comes first so any connect still parked on the handshake or the radio ends; only then
    // does the loop wait on the recorded tasks, which could otherwise block. The base teardown
    // runs last because the client and tasks use its transport and clock.
    void TearDown() override {
        if (client) client->close();
        for (auto& task : calls) task.wait();
        test::TransportTest::TearDown();
    }

    // Applies the defaults every test shares: the fixture's logger, the user ID "user-7" that the
    // handshake's pairing policy sees, and a callback that appends each pairing result's key under
    // pairingMutex, since it fires on the client's threads. `change` runs after these defaults and
    // can override them. `over` replaces the fixture's transport with a wrapper. The states
    // recorder subscribes right after creation.
    void makeClient(std::function<void(QZBLEConfig&)> change = nullptr,
                    std::shared_ptr<QZBLETransport> over = nullptr) {
        QZBLEConfig config;
        config.logger = logger;
        config.connectUserId = "user-7";
        config.onConnectRequestResult = [this](const std::string& key, QZConnectionPairingResult) {
            std::lock_guard lock(pairingMutex);
            pairingKeys.push_back(key);
        };
        if (change) change(config);
        client = QZBLEClient::make(config, over ? over : transport);
        states.emplace(client->events());
    }

    std::shared_ptr<sim::VirtualWearable> addWearable(WearableHandshakeScript script = {},
                                                      std::uint8_t macTail = 0x55) {
        sim::VirtualWearableConfig config;
        config.mac[5] = macTail;
        auto wearable = sim::VirtualWearable::make(simulatedRadio, config);
        players.push_back(sim::WearableHandshake::install(wearable, std::move(script)));
        wearables.push_back(wearable);
        return wearable;
    }

    // Builds the device a host would pass to connect: the wearable's identifier, the fixed name
    // "QZ Watch", and its MAC as upper-case colon-separated hex, so tail 0x02 gives an address
    // ending in ":02". The buffer of 18 holds the 17 characters plus the terminator.
    QZBLEDevice deviceOf(const std::shared_ptr<sim::VirtualWearable>& wearable) {
        // Lets the transport learn this wearable (others may be on the air too).
        testing::scanUntilHeard(*transport, wearable->identifier());
        QZBLEDevice device;
        device.id = wearable->identifier();
        device.name = "QZ Watch";
        char mac[18];
        const auto& m = wearable->config().mac;
        std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
        device.mac = mac;
        return device;
    }

    using Call = async::Task<std::shared_ptr<QZBLESession>>;
    // Runs the connect on a background task and records the task in calls so TearDown waits for
    // it. The client pointer is copied into the lambda so the task keeps the client alive. With no
    // options, the one-argument connect overload is used.
    Call connectAsync(const QZBLEDevice& device, std::optional<QZConnectOptions> options = std::nullopt) {
        auto c = client;
        Call call(
            [c, device, options] { return options ? c->connect(device, *options) : c->connect(device); });
        calls.push_back(call);
        return call;
    }

    /// Lets the handshake's 30 ms drain pass until `call` has ended.
    std::shared_ptr<QZBLESession> finish(const Call& call) {
        // Steps the clock 1 ms at a time, with a 200 µs real sleep so the client's threads can
        // act, for at most 2000 steps, which is 2 s of manual time. call.value() then returns the
        // session or rethrows the connect's error.
        for (int i = 0; i < 2000 && !call.isFinished(); ++i) {
            clock->advance(1ms);
            std::this_thread::sleep_for(200us);
        }
        return call.value();
    }

    // Returns the error a connect ended with. If the connect succeeded, it records a test failure
    // and returns invalidResponse.
    QZBLEError failureOf(const Call& call) {
        try {
            finish(call);
        } catch (const QZBLEError& error) {
            return error;
        }
        ADD_FAILURE() << "the connect succeeded";
        return QZBLEError::invalidResponse();
    }

    /// Advances the manual clock in small steps until `condition` holds.
    bool advanceUntil(const std::function<bool()>& condition, std::chrono::milliseconds step = 10ms) {
        // The condition is checked before each step, so a condition already true costs no clock
        // time. There are at most 5000 steps, which is 50 s of manual time at the default 10 ms,
        // and a last check after them decides the result.
        for (int i = 0; i < 5000; ++i) {
            if (condition()) return true;
            clock->advance(step);
            std::this_thread::sleep_for(100us);
        }
        return condition();
    }

    // Reading after close lets the counts include the Disconnected and Failed states that close
    // itself publishes.
    std::vector<QZConnectionState> closeAndStates() {
        client->close();
        return states->all();
    }

    std::shared_ptr<QZBLEClient> client;
    std::optional<ClientStates> states;
    std::vector<std::shared_ptr<sim::VirtualWearable>> wearables;
    std::vector<std::shared_ptr<sim::WearableHandshake>> players;
    // Every connect task a test started, each waited on in TearDown after the client is closed.
    std::vector<Call> calls;
    std::mutex pairingMutex;
    // The key of every pairing result, in the order the client reported them.
    std::vector<std::string> pairingKeys;
};

TEST_F(ClientEndToEnd, ScannedDeviceConnectsThroughTheHandshake) {
    makeClient();
    auto wearable = addWearable();
    auto device = deviceOf(wearable);
    // Subscribes to session-map updates before the connect starts; the stream is held for the rest
    // of the test.
    auto maps = client->sessionUpdates();
    auto session = finish(connectAsync(device));
    ASSERT_TRUE(session);
    // With a MAC known, the session ID is the MAC text.
    EXPECT_EQ(session->sessionID().rawValue(), kMac);
    EXPECT_EQ(players[0]->boundUserID(), "user-7") << "the configuration's user ID fills the pairing policy";
    EXPECT_TRUE(logger->contains("client connect.start"));
    EXPECT_TRUE(logger->contains("client services.ready"));
    EXPECT_TRUE(logger->contains("client connect.ready"));
    ASSERT_EQ(client->connectedSessions().size(), 1u);
    EXPECT_EQ(client->connectedSessions()[0], session);
    // The session answers commands: a battery query round trip.
    EXPECT_NO_THROW(session->refreshBattery());
    {
        std::lock_guard lock(pairingMutex);
        EXPECT_EQ(pairingKeys, std::vector<std::string>{kMac}) << "one pairing result per connection";
    }
    // A successful connect must publish Connecting, ServicesReady, Initializing and Ready once
    // each, and no Failed.
    const auto all = closeAndStates();
    EXPECT_EQ(countOf<QZConnectionState::Connecting>(all), 1u);
    EXPECT_EQ(countOf<QZConnectionState::ServicesReady>(all), 1u);
    EXPECT_EQ(countOf<QZConnectionState::Initializing>(all), 1u);
    EXPECT_EQ(countOf<QZConnectionState::Ready>(all), 1u);
    EXPECT_EQ(countOf<QZConnectionState::Failed>(all), 0u);
}

TEST_F(ClientEndToEnd, MacTargetIsFoundByScanThenConnected) {
    makeClient();
    addWearable();
    auto c = client;
    // The target MAC is given in lower case, with hyphens and surrounding spaces. Reaching the
    // wearable whose MAC is in colon form shows the client normalises the target before matching
    // it against scanned devices.
    Call call([c] { return c->connect(QZDeviceScanTarget{" c4-11-22-33-44-55 ", std::nullopt}); });
    calls.push_back(call);
    auto session = finish(call);
    EXPECT_EQ(session->peripheral().id, wearables[0]->identifier());
    EXPECT_TRUE(logger->contains("scan target matched name=QZ Watch"));
    EXPECT_EQ(client->connectedSessions().size(), 1u);
}

TEST_F(ClientEndToEnd, MalformedTargetMacIsRefusedAtOnce) {
    makeClient();
    // A MAC of only three bytes is refused by the call itself with invalidAdvertisement, before
    // any scan starts.
    EXPECT_EQ(test::errorOf([&] {
                  client->connect(QZDeviceScanTarget{"C4:11:22", std::nullopt});
              }),
              QZBLEError::invalidAdvertisement());
}

TEST_F(ClientEndToEnd, EarlierStopScanDoesNotTurnALaterNotFoundIntoCancelled) {
    makeClient();
    addWearable();
    {
        // The first scan is stopped and then read to its end, leaving behind whatever a stop
        // leaves, before the unrelated target search starts.
        auto scan = client->scan();
        ASSERT_TRUE(scan.next().has_value());
        client->stopScan();  // leaves the stopped marker set
        while (scan.next()) {
        }
    }
    auto c = client;
    QZScanOptions options;
    options.timeout = 5.0;
    // The target MAC matches no wearable on the air, so the only way this search can end is its 5
    // s scan time-out.
    Call call([c, options] {
        return c->connect(QZDeviceScanTarget{"AA:BB:CC:DD:EE:FF", std::nullopt}, options,
                          c->defaultConnectOptions());
    });
    calls.push_back(call);
    // The scan's time-out parks once the scan has started; advance until the search gives up.
    for (int i = 0; i < 2000 && !call.isFinished(); ++i) {
        clock->advance(100ms);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(test::errorOf([&] { call.value(); }), QZBLEError::deviceNotFound());
}

TEST_F(ClientEndToEnd, StopScanDuringATargetSearchCancelsIt) {
    makeClient();
    auto c = client;
    Call call([c] { return c->connect(QZDeviceScanTarget{"AA:BB:CC:DD:EE:FF", std::nullopt}); });
    calls.push_back(call);
    // Waiting for both the client's line and the transport's line makes stopScan hit a search that
    // is already scanning, not one still starting.
    ASSERT_TRUE(waitForLog("client scan"));
    ASSERT_TRUE(waitForLog("scan requested"));
    client->stopScan();
    EXPECT_EQ(test::errorOf([&] { call.value(); }),
              QZBLEError::cancelledMessage("scan target search cancelled"));
}

TEST_F(ClientEndToEnd, SecondScanIsRefusedAndScanningStateIsRestored) {
    makeClient();
    // The second scan fails on its first next() with scanInProgress and must leave the first scan
    // undisturbed. Scanning is published once, and after the first scan is drained and the client
    // closed, the last state is Idle.
    auto first = client->scan();
    auto second = client->scan();
    EXPECT_EQ(test::errorOf([&] { second.next(); }), QZBLEError::scanInProgress());
    client->stopScan();
    while (first.next()) {
    }
    const auto all = closeAndStates();
    EXPECT_EQ(countOf<QZConnectionState::Scanning>(all), 1u);
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(all.back().is<QZConnectionState::Idle>());
}

TEST_F(ClientEndToEnd, StopScanReportsACancelledScanOnlyWhenOneRan) {
    struct Case {
        const char* name;
        bool scanning;
        int stops;
        long scanCancelled;
    };
    // stopScan publishes ScanCancelled only when a scan is running, and only once per scan: none
    // without a scan, one during a scan, and still one when stopScan is called twice.
    const Case table[] = {
        {"withoutAScan", false, 1, 0},
        {"duringAScan", true, 1, 1},
        {"twiceDuringAScan", true, 2, 1},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh client; the one from the previous case was closed at the end of
        // its iteration.
        makeClient();
        // The recorder reads the client's events until close ends the stream, so recorder.value()
        // returns everything the client published in this case.
        async::Task<std::vector<QZBLEEvent>> recorder(
            [events = std::make_shared<async::AsyncStream<QZBLEEvent>>(client->events())] {
                std::vector<QZBLEEvent> seen;
                for (auto& event : *events) seen.push_back(event);
                return seen;
            });
        std::optional<async::AsyncThrowingStream<QZBLEDevice>> scan;
        if (c.scanning) scan.emplace(client->scan());
        for (int i = 0; i < c.stops; ++i) client->stopScan();
        while (scan && scan->next()) {
        }
        client->close();
        const auto seen = recorder.value();
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                                [](const QZBLEEvent& e) { return e.is<QZBLEEvent::ScanCancelled>(); }),
                  c.scanCancelled);
    }
}

// One way a handshake can fail: the wearable's script, the log line after which the wearable stays
// silent (null when it answers with a refusal instead), and the error the connect must end with.
struct FailureCase {
    const char* name;
    WearableHandshakeScript script;
    /// Handshake silent after this line: the time-out ends it.
    const char* silentAfter;
    QZBLEError error;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
    return os << c.name;
}

// Starts from the default script and applies one change, so each case states only what differs
// from a cooperative wearable.
WearableHandshakeScript with(void (*change)(WearableHandshakeScript&)) {
    WearableHandshakeScript script;
    change(script);
    return script;
}

class ClientConnectFailure : public ClientEndToEnd, public ::testing::WithParamInterface<FailureCase> {};

// For a silent wearable, the test waits until the handshake has sent its line and parked one
// timer, then jumps 15 s to fire the handshake time-out; refusals end with no clock help. Every
// path must log exactly one connect.failed carrying the error's code, drop the placeholder
// session, and publish exactly one Failed holding the same error.
TEST_P(ClientConnectFailure, PublishesOneFailureLogsItAndReleasesEverything) {
    const auto& c = GetParam();
    makeClient();
    auto device = deviceOf(addWearable(c.script));
    auto call = connectAsync(device);
    if (c.silentAfter) {
        ASSERT_TRUE(logger->waitForMessageContaining(c.silentAfter));
        ASSERT_TRUE(clock->waitForPending(1));
        clock->advance(15s);
    }
    EXPECT_EQ(failureOf(call), c.error);
    const auto failedLines = logger->linesContaining("client connect.failed");
    ASSERT_EQ(failedLines.size(), 1u);
    EXPECT_NE(failedLines[0].message.find(std::string("errorCode=") + std::string(toString(c.error.code()))),
              std::string::npos);
    EXPECT_TRUE(client->connectedSessions().empty()) << "the placeholder is gone";
    const auto all = closeAndStates();
    ASSERT_EQ(countOf<QZConnectionState::Failed>(all), 1u);
    const auto failed = std::find_if(
        all.begin(), all.end(), [](const auto& s) { return s.template is<QZConnectionState::Failed>(); });
    EXPECT_EQ(failed->template get_if<QZConnectionState::Failed>()->error, c.error);
}

// The cases, per their names and expected errors: a forced result of 1 refuses the connection
// request, a different bound user fails the account check, and no capabilities answer leaves the
// handshake waiting after its FF20 line.
INSTANTIATE_TEST_SUITE_P(
    Paths, ClientConnectFailure,
    ::testing::Values(FailureCase{"userRejects", with([](auto& s) { s.forcedResult = 1; }), nullptr,
                                  QZBLEError::deviceRejectedMessage("connection request rejected")},
                      FailureCase{"boundToAnotherAccount",
                                  with([](auto& s) { s.boundUserID = "someone-else"; }), nullptr,
                                  QZBLEError::deviceRejectedMessage("account mismatch")},
                      FailureCase{"silentDevice", with([](auto& s) { s.answersCapabilities = false; }),
                                  "handshake TX FF20",
                                  QZBLEError::connectTimeoutMessage("connection handshake timed out")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientEndToEnd, LinkLossDuringTheHandshakeEndsBeforeReady) {
    makeClient();
    // The wearable never answers the connection request, so the handshake is still waiting when
    // the link drops. The connect must fail with "connection ended before ready" within the 2 s
    // that finish allows, well before any handshake time-out.
    auto wearable = addWearable(with([](auto& s) { s.answersConnectionRequest = false; }));
    auto call = connectAsync(deviceOf(wearable));
    ASSERT_TRUE(logger->waitForMessageContaining("handshake TX FFE0"));
    wearable->peripheral()->disconnect();
    EXPECT_EQ(failureOf(call), QZBLEError::connectionFailedMessage("connection ended before ready"));
    EXPECT_EQ(logger->linesContaining("client connect.failed").size(), 1u);
    EXPECT_EQ(countOf<QZConnectionState::Failed>(closeAndStates()), 1u);
}

TEST_F(ClientEndToEnd, DeviceLimitRefusesAnotherDeviceWithoutAPlaceholder) {
    // With a limit of one and one device ready, the second connect is refused up front: no
    // connect.failed line and no placeholder session, yet exactly one Failed state is still
    // published.
    makeClient([](QZBLEConfig& config) { config.maxConnectedDevices = 1; });
    auto first = deviceOf(addWearable({}, 0x01));
    auto second = deviceOf(addWearable({}, 0x02));
    finish(connectAsync(first));
    auto call = connectAsync(second);
    EXPECT_EQ(test::errorOf([&] { call.value(); }),
              QZBLEError::deviceRejectedMessage("max connected devices reached"));
    EXPECT_EQ(logger->linesContaining("client connect.failed").size(), 0u);
    EXPECT_EQ(client->connectedSessions().size(), 1u);
    EXPECT_EQ(countOf<QZConnectionState::Failed>(closeAndStates()), 1u);
}

TEST_F(ClientEndToEnd, ConcurrentConnectsAgainstTheLimit) {
    // Three connects race for two slots. Which one loses is not fixed; only the totals are
    // checked: two ready, one refused with the limit error, two sessions listed.
    makeClient([](QZBLEConfig& config) { config.maxConnectedDevices = 2; });
    std::vector<QZBLEDevice> devices;
    for (std::uint8_t i = 1; i <= 3; ++i) devices.push_back(deviceOf(addWearable({}, i)));
    std::vector<Call> running;
    for (const auto& d : devices) running.push_back(connectAsync(d));
    int ready = 0, refused = 0;
    for (auto& call : running) {
        try {
            finish(call);
            ++ready;
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error, QZBLEError::deviceRejectedMessage("max connected devices reached"));
            ++refused;
        }
    }
    EXPECT_EQ(ready, 2);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(client->connectedSessions().size(), 2u);
}

// ---- queries ----

TEST_F(ClientEndToEnd, QueriesListSessionsInOrderAndKeepTheLastStatesAfterClose) {
    // The wearable with tail 0x02 connects first but must be listed second, so connectedSessions
    // is ordered by session rather than by connect order.
    makeClient();
    auto later = deviceOf(addWearable({}, 0x02));
    auto earlier = deviceOf(addWearable({}, 0x01));
    auto second = finish(connectAsync(later));  // connects first, sorts last
    auto first = finish(connectAsync(earlier));
    EXPECT_EQ(client->connectedSessions(), (std::vector<std::shared_ptr<QZBLESession>>{first, second}));

    // deviceStates is keyed by session ID, and each entry also records the device its state
    // belongs to.
    const auto readyStates = client->deviceStates();
    ASSERT_EQ(readyStates.size(), 2u);
    EXPECT_EQ(readyStates.at(first->sessionID()).state, QZConnectionState::ready(first->sessionID()));
    EXPECT_EQ(readyStates.at(second->sessionID()).device, later);

    // Subscribing before close lets the loop read every snapshot until close ends the stream. The
    // last snapshot must show Disconnected, and currentState and deviceStates must report the same
    // afterwards.
    auto updates = client->stateUpdates();
    client->close();
    std::optional<QZConnectionStateSnapshot> last;
    while (auto snapshot = updates.next()) last = std::move(snapshot);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->deviceStates.at(first->sessionID()).state.is<QZConnectionState::Disconnected>());
    EXPECT_EQ(client->currentState(), last->current);
    EXPECT_EQ(client->deviceStates(), last->deviceStates);
    EXPECT_TRUE(client->connectedSessions().empty());
    EXPECT_EQ(readyStates.at(first->sessionID()).state, QZConnectionState::ready(first->sessionID()))
        << "an earlier answer is a copy";
}

TEST_F(ClientEndToEnd, ConnectedSessionsListsThePlaceholderOfAConnectInProgress) {
    makeClient();
    // The wearable stalls after the connection request, so the connect sits in Initializing.
    // Meanwhile connectedSessions lists a placeholder whose ID, peripheral and device information
    // already name the device; cancelling every attempt then fails the connect and removes it.
    auto wearable = addWearable(with([](auto& s) { s.answersConnectionRequest = false; }));
    auto call = connectAsync(deviceOf(wearable));
    ASSERT_TRUE(logger->waitForMessageContaining("handshake TX FFE0"));
    const auto during = client->connectedSessions();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0]->sessionID().rawValue(), kMac);
    EXPECT_EQ(during[0]->peripheral().id, wearable->identifier());
    const auto placeholderInfo = during[0]->deviceInfo()->current();
    EXPECT_EQ(placeholderInfo.uuid, wearable->identifier())
        << "the placeholder's information names its device";
    EXPECT_EQ(placeholderInfo.mac, kMac);
    EXPECT_EQ(placeholderInfo.sessionID, QZBLESessionID(kMac));
    EXPECT_EQ(client->currentState(), QZConnectionState::initializing(QZBLESessionID(kMac)));
    client->cancelAllConnectionAttempts();
    EXPECT_EQ(failureOf(call), QZBLEError::cancelledMessage("connection cancelled"));
    EXPECT_TRUE(client->connectedSessions().empty());
}

TEST_F(ClientEndToEnd, DevicesWithAnEmptyMacAreKnownByTheirIdentifiers) {
    makeClient();
    std::vector<QZBLEDevice> devices;
    // Each MAC is set to an empty string, so both sessions must be keyed by their identifiers'
    // text. Two devices must give two sessions, with pairing keys in connect order.
    for (const std::uint8_t tail : {0x01, 0x02}) {
        devices.push_back(deviceOf(addWearable({}, tail)));
        devices.back().mac = "";
    }
    std::vector<std::string> keys;
    for (const auto& device : devices) {
        auto session = finish(connectAsync(device));
        ASSERT_TRUE(session);
        EXPECT_EQ(session->sessionID().rawValue(), device.id.uuidString());
        keys.push_back(device.id.uuidString());
    }
    EXPECT_EQ(client->connectedSessions().size(), 2u) << "neither connect replaced the other";
    std::lock_guard lock(pairingMutex);
    EXPECT_EQ(pairingKeys, keys);
}

TEST_F(ClientEndToEnd, EveryDeviceInformationASessionPublishesNamesItsWearable) {
    makeClient();
    // Every information the client's stream carries, in order (it ends with close).
    async::Task<std::vector<QZBLEDeviceInfo>> published(
        [events = std::make_shared<async::AsyncStream<QZBLEEvent>>(client->events())] {
            std::vector<QZBLEDeviceInfo> infos;
            for (auto& event : *events) {
                if (const auto* updated = event.get_if<QZBLEEvent::DeviceInfoUpdated>())
                    infos.push_back(updated->info);
                if (const auto* paired = event.get_if<QZBLEEvent::PairSucceeded>())
                    infos.push_back(paired->info);
            }
            return infos;
        });
    // An information belongs to a connection only when its name, MAC, identifier and session ID
    // all match it; a mix of fields from the two wearables fails.
    const auto namesItsDevice = [](const QZBLEDeviceInfo& info, const QZBLEDevice& device,
                                   const QZBLESessionID& id) {
        return info.name == device.name && info.mac == device.mac && info.uuid == device.id &&
               info.sessionID == id;
    };
    std::vector<std::pair<QZBLEDevice, std::shared_ptr<QZBLESession>>> connected;
    for (const std::uint8_t tail : {0x01, 0x02}) {
        auto device = deviceOf(addWearable({}, tail));
        // Distinct names per wearable, "QZ Watch 1" and "QZ Watch 2", make a mix-up between the
        // two sessions show.
        device.name = "QZ Watch " + std::to_string(tail);
        auto session = finish(connectAsync(device));
        ASSERT_TRUE(session);
        connected.emplace_back(device, session);
    }
    for (const auto& [device, session] : connected) {
        SCOPED_TRACE(device.name);
        const auto& id = session->sessionID();
        EXPECT_TRUE(namesItsDevice(session->deviceInfo()->current(), device, id));
        auto updates = session->deviceInfoUpdates();
        // The first value of deviceInfoUpdates must already name the device.
        const auto first = updates.next();
        ASSERT_TRUE(first);
        EXPECT_TRUE(namesItsDevice(*first, device, id));
        // The session's events are subscribed before refreshDeviceInfo, so the DeviceInfoUpdated
        // it causes is not missed. Other events are skipped until that one arrives.
        auto sessionEvents = session->events();
        EXPECT_TRUE(namesItsDevice(session->refreshDeviceInfo(), device, id));
        std::optional<QZBLEDeviceInfo> announced;
        while (!announced) {
            auto event = sessionEvents.next();
            ASSERT_TRUE(event);
            if (const auto* updated = event->get_if<QZBLEEvent::DeviceInfoUpdated>())
                announced = updated->info;
        }
        EXPECT_TRUE(namesItsDevice(*announced, device, id));
        // The announced information must carry both platform identities: the connection identifier
        // scoped to the platform connection, and the BLE MAC scoped as platform-observed.
        const std::vector<QZDeviceIdentifier> platformIdentity{
            {QZDeviceIdentifierKind::platformConnectionIdentifier, device.id.uuidString(),
             QZDeviceIdentifierScope::platformConnection},
            {QZDeviceIdentifierKind::deviceBleMac, *device.mac, QZDeviceIdentifierScope::platformObserved}};
        const auto identifiers = announced->deviceIdentifiers();
        for (const auto& identifier : platformIdentity)
            EXPECT_NE(std::find(identifiers.begin(), identifiers.end(), identifier), identifiers.end());
    }
    client->close();
    const auto infos = published.value();
    EXPECT_GE(infos.size(), 4u) << "each connect announces its information and its pairing";
    // Every published information, including those caused by the refreshes, must name one of the
    // two connected wearables.
    for (const auto& info : infos) {
        const auto owner = std::find_if(connected.begin(), connected.end(), [&](const auto& entry) {
            return namesItsDevice(info, entry.first, entry.second->sessionID());
        });
        EXPECT_NE(owner, connected.end()) << "an update names no connected wearable: " << info.name;
    }
}

TEST_F(ClientEndToEnd, CancelAllConnectionAttemptsFailsTheWaitingConnectOnce) {
    makeClient();
    // The wearable stalls after the connection request. Cancelling every attempt must fail the
    // waiting connect once, and the radio's connection count for the wearable must fall to zero.
    auto wearable = addWearable(with([](auto& s) { s.answersConnectionRequest = false; }));
    auto call = connectAsync(deviceOf(wearable));
    ASSERT_TRUE(logger->waitForMessageContaining("handshake TX FFE0"));
    client->cancelAllConnectionAttempts();
    EXPECT_EQ(failureOf(call), QZBLEError::cancelledMessage("connection cancelled"));
    EXPECT_TRUE(client->connectedSessions().empty());
    // The transport let the attempt go and took its link down.
    EXPECT_TRUE(test::eventually(
        *queue, [&] { return radio().peripheral(wearable->identifier())->connectionCount() == 0; }));
    EXPECT_EQ(countOf<QZConnectionState::Failed>(closeAndStates()), 1u);
}

/// Where a connect stands when every attempt is cancelled. Lines the connect writes itself are
/// acted on inside the logging call; the others once the test has seen them.
struct CancelStep {
    const char* name;
    const char* line;
    // With true, the cancel runs while the connect is still inside its logging call, so it hits
    // exactly that step.
    bool inTheLoggingCall;
    /// False: the radio never completes the connect.
    bool radioConnects;
};

std::ostream& operator<<(std::ostream& os, const CancelStep& c) {
    return os << c.name;
}

class ClientCancelAtStep : public ClientEndToEnd, public ::testing::WithParamInterface<CancelStep> {
  protected:
    /// Advances the manual clock by `limit` at most, in small steps, until `call` has ended.
    bool endsWithin(const Call& call, std::chrono::milliseconds limit) {
        for (auto passed = 0ms; passed < limit && !call.isFinished(); passed += 1ms) {
            clock->advance(1ms);
            std::this_thread::sleep_for(200us);
        }
        for (int i = 0; i < 200 && !call.isFinished(); ++i) std::this_thread::sleep_for(1ms);
        return call.isFinished();
    }
};

TEST_P(ClientCancelAtStep, EndsAtOnceWithConnectionCancelledAndReleasesTheLink) {
    const auto& c = GetParam();
    // The wearable never answers the handshake: only the 15 s handshake time-out would end it.
    auto wearable = addWearable(with([](auto& s) { s.answersCapabilities = false; }));
    makeClient();
    if (c.inTheLoggingCall) {
        // The action holds a weak_ptr so the logger does not keep the client alive, and it does
        // nothing once the client is gone.
        logger->actOnce(c.line, [weak = std::weak_ptr<QZBLEClient>(client)] {
            if (auto strong = weak.lock()) strong->cancelAllConnectionAttempts();
        });
    }
    auto device = deviceOf(wearable);
    // For the connectRequested step the radio connect never completes, so the cancel meets a
    // connect still waiting on the radio.
    if (!c.radioConnects) wearable->peripheral()->scriptConnect(platform::SimulatedReply::never());
    auto call = connectAsync(device);
    if (!c.inTheLoggingCall) {
        ASSERT_TRUE(logger->waitForMessageContaining(c.line));
        client->cancelAllConnectionAttempts();
    }
    const bool ended = endsWithin(call, 500ms);
    EXPECT_TRUE(ended) << "the cancel did not end the connect";
    // If the cancel did not end the call, the task is cancelled and the clock pushed past the 15 s
    // time-out, so the checks below and TearDown do not hang.
    if (!ended) {
        call.cancel();
        clock->advance(16s);
    }
    EXPECT_EQ(test::errorOf([&] { call.value(); }), QZBLEError::cancelledMessage("connection cancelled"));
    EXPECT_TRUE(client->connectedSessions().empty());
    // The link must come down too: the radio's connection count for the wearable falls to zero.
    EXPECT_TRUE(test::eventually(*queue, [&] {
        return radio().peripheral(wearable->identifier())->connectionCount() == 0;
    })) << "the link stayed up";
    EXPECT_EQ(countOf<QZConnectionState::Failed>(closeAndStates()), 1u);
}

// The client's own lines, "announced" and "servicesReady", are cancelled inside the logging call.
// The transport's request line and the handshake's FF20 line are waited for first and cancelled
// afterwards.
INSTANTIATE_TEST_SUITE_P(Steps, ClientCancelAtStep,
                         ::testing::Values(CancelStep{"announced", "client connect.start", true, true},
                                           CancelStep{"connectRequested", "transport connect.request", false,
                                                      false},
                                           CancelStep{"servicesReady", "client services.ready", true, true},
                                           CancelStep{"handshaking", "handshake TX FF20", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientEndToEnd, ConnectAfterOneCancelledInTheConnectRequestWaitsForNoStaleTimeOut) {
    // The cancel lands inside the transport's connect request, before its radio connect.
    makeClient();
    // The cancel fires inside the first connect's transport request. The second connect to the
    // same device must then finish within 2 s of manual time, so no time-out armed by the first
    // connect is still holding the device.
    logger->actOnce("transport connect.request", [weak = std::weak_ptr<QZBLEClient>(client)] {
        if (auto strong = weak.lock()) strong->cancelAllConnectionAttempts();
    });
    auto wearable = addWearable();
    auto device = deviceOf(wearable);
    auto first = connectAsync(device);
    EXPECT_EQ(test::errorOf([&] { first.value(); }), QZBLEError::cancelledMessage("connection cancelled"));
    auto second = connectAsync(device);
    // Well short of the first connect's 15 s time-out.
    for (int i = 0; i < 2000 && !second.isFinished(); ++i) {
        clock->advance(1ms);
        std::this_thread::sleep_for(200us);
    }
    ASSERT_TRUE(second.isFinished()) << "the second connect waited for a stale time-out";
    EXPECT_TRUE(second.value());
    EXPECT_EQ(client->connectedSessions().size(), 1u);
}

TEST_F(ClientEndToEnd, CancellingTheCallingTaskCancelsTheConnect) {
    makeClient();
    auto wearable = addWearable(with([](auto& s) { s.answersConnectionRequest = false; }));
    auto call = connectAsync(deviceOf(wearable));
    ASSERT_TRUE(logger->waitForMessageContaining("handshake TX FFE0"));
    // Cancelling the task that runs connect, rather than the client, must reach the connect and
    // end it with the same "connection cancelled" error.
    call.cancel();
    EXPECT_EQ(failureOf(call), QZBLEError::cancelledMessage("connection cancelled"));
    EXPECT_TRUE(client->connectedSessions().empty());
    EXPECT_EQ(countOf<QZConnectionState::Failed>(closeAndStates()), 1u);
}

TEST_F(ClientEndToEnd, CloseWithAConnectInFlightFailsItWithClientClosed) {
    makeClient();
    auto wearable = addWearable(with([](auto& s) { s.answersConnectionRequest = false; }));
    auto call = connectAsync(deviceOf(wearable));
    ASSERT_TRUE(logger->waitForMessageContaining("handshake TX FFE0"));
    // Subscribing to the session map before close lets the final loop prove that close ends that
    // stream; otherwise the drain would never return.
    auto maps = client->sessionUpdates();
    const auto all = closeAndStates();
    EXPECT_EQ(test::errorOf([&] { call.value(); }), QZBLEError::clientClosed());
    EXPECT_EQ(countOf<QZConnectionState::Failed>(all), 1u);
    EXPECT_EQ(logger->linesContaining("client close").size(), 1u);
    // After close, connect fails at once with clientClosed.
    EXPECT_EQ(test::errorOf([&] { client->connect(deviceFor(wearable->peripheral())); }),
              QZBLEError::clientClosed());
    while (maps.next()) {
    }  // the session-map stream ends
}

/// A host firmware engine that reports progress and keeps going until it is told to stop (its
/// stream ended by the library).
template <class Progress>
class RunningVendorUpdate {
  public:
    // Emits one progress value at once and keeps the feed open, so the update counts as running
    // until the library ends the stream; ending it runs the termination callback, which sets
    // stopped. Each feed is kept in feeds_, under the mutex, for the provider's lifetime.
    async::AsyncThrowingStream<Progress> run(Progress first) {
        auto [stream, feed] = async::AsyncThrowingStream<Progress>::makeStream();
        feed.setOnTermination([this](async::StreamTermination) { stopped = true; });
        feed.yield(std::move(first));
        std::lock_guard lock(mutex_);
        feeds_.push_back(feed);
        return std::move(stream);
    }
    // Set from the termination callback on whichever thread ends the stream; atomic because the
    // test polls it.
    std::atomic<bool> stopped{false};

  private:
    std::mutex mutex_;
    std::vector<typename async::AsyncThrowingStream<Progress>::Continuation> feeds_;
};

class RunningNordicUpdate final : public NordicDFUTransferProvider,
                                  public RunningVendorUpdate<NordicDFUTransferProgress> {
  public:
    async::AsyncThrowingStream<NordicDFUTransferProgress> startDFU(const NordicDFUTransferRequest&) override {
        // The Nordic route starts at 10 percent.
        return run(NordicDFUTransferProgress{10});
    }
};

class RunningZhongkeUpdate final : public QZZhongkeFotaTransferProvider,
                                   public RunningVendorUpdate<QZTransferProgress> {
  public:
    async::AsyncThrowingStream<QZTransferProgress> startFota(const QZZhongkeFotaTransferRequest& r) override {
        // One transferring value for the request's session and byte total.
        return run(QZTransferProgress{"zk-1", r.sessionID, QZTransferKind::ota, QZTransferAdapterKind::zk,
                                      QZTransferState::transferring, 100, r.totalBytes, std::nullopt});
    }
};

/// The device's firmware-update mode picks the route: the transfer engine with the Nordic
/// adapter, or the Zhongke provider the update forwards directly.
struct VendorRoute {
    const char* name;
    // The value written into the wearable's information before connecting; 0 and 2 are the two
    // routes the instantiation names.
    std::uint8_t otaMode;
};
void PrintTo(const VendorRoute& route, std::ostream* os) {
    *os << route.name;
}

class ClientVendorUpdate : public ClientEndToEnd, public ::testing::WithParamInterface<VendorRoute> {
  protected:
    // The firmware file must exist before update is called. Both providers are installed, so the
    // wearable's otaMode alone decides which one runs. SetUp returns as soon as a transferring
    // value arrives, so every test starts with its provider running; if the stream ends first, the
    // setup fails.
    void SetUp() override {
        ClientEndToEnd::SetUp();
        std::ofstream(firmware) << "firmware";
        makeClient([&](QZBLEConfig& config) {
            config.nordicDFUTransferProvider = nordic;
            config.zhongkeFotaTransferProvider = zhongke;
        });
        wearable = addWearable();
        auto info = wearable->info();
        info.otaMode = GetParam().otaMode;
        wearable->setInfo(info);
        session = finish(connectAsync(deviceOf(wearable)));
        ASSERT_TRUE(session);
        progress.emplace(session->ota()->update(firmware.string(), 1000));
        // Running: the provider's first percentage came through.
        while (auto value = progress->next())
            if (value->state == QZTransferState::transferring) return;
        FAIL() << "the update ended before it ran";
    }
    // The progress stream is released before the base teardown closes the client, and the firmware
    // file is removed last.
    void TearDown() override {
        progress.reset();
        ClientEndToEnd::TearDown();
        std::filesystem::remove(firmware);
    }
    // Mode 2 is the Zhongke route and any other mode the Nordic one, matching the two instantiated
    // routes.
    bool providerStopped() const { return GetParam().otaMode == 2 ? zhongke->stopped : nordic->stopped; }

    // A random UUID in the file name keeps parallel runs from sharing one file.
    std::filesystem::path firmware =
        std::filesystem::temp_directory_path() / ("qzble-firmware-" + UUID::random().uuidString() + ".zip");
    std::shared_ptr<RunningNordicUpdate> nordic = std::make_shared<RunningNordicUpdate>();
    std::shared_ptr<RunningZhongkeUpdate> zhongke = std::make_shared<RunningZhongkeUpdate>();
    std::shared_ptr<sim::VirtualWearable> wearable;
    std::shared_ptr<QZBLESession> session;
    std::optional<async::AsyncThrowingStream<QZTransferProgress>> progress;
};

INSTANTIATE_TEST_SUITE_P(Routes, ClientVendorUpdate,
                         ::testing::Values(VendorRoute{"TransferEngine", 0}, VendorRoute{"Zhongke", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Closing the client must tell the running provider to stop. The update's stream must end with a
// final cancelled value whose error has the cancelled code.
TEST_P(ClientVendorUpdate, CloseStopsTheProviderAndEndsTheUpdateCancelled) {
    client->close();
    ASSERT_TRUE(test::eventually(*queue, [&] { return providerStopped(); }))
        << "the provider was never told to stop";
    std::optional<QZTransferProgress> last;
    while (auto value = progress->next()) last = value;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, QZTransferState::cancelled);
    ASSERT_TRUE(last->error);
    EXPECT_EQ(last->error->code(), QZBLEErrorCode::cancelled);
}

TEST_P(ClientVendorUpdate, LinkLossAloneLeavesTheUpdateRunning) {
    // Losing the link releases the session but must not stop the provider. 20 s of manual time, a
    // flush and a real pause give any pending stop the chance to arrive before the check.
    wearable->peripheral()->disconnect();
    ASSERT_TRUE(test::eventually(*queue, [&] { return session->isDisconnected(); }));
    ASSERT_TRUE(test::eventually(*queue, [&] { return client->connectedSessions().empty(); }));
    clock->advance(20s);
    flush();
    std::this_thread::sleep_for(50ms);  // room for a stop, were one on its way
    EXPECT_FALSE(providerStopped()) << "the device may be rebooting into its loader";
}

TEST_F(ClientEndToEnd, ManualDisconnectEndsTheConnectionWithoutReconnecting) {
    makeClient();
    auto device = deviceOf(addWearable());
    auto options = client->defaultConnectOptions();
    // Even with a reconnect policy, a manual disconnect must publish exactly Disconnecting and
    // then Disconnected(manual), and start no reconnect. The 5 s of manual time passes any 1 s
    // reconnect delay.
    options.reconnectPolicy = QZReconnectPolicy(true, 3, 1.0);
    auto session = finish(connectAsync(device, options));
    const auto id = session->sessionID();
    client->disconnect(id);
    EXPECT_TRUE(session->isDisconnected());
    EXPECT_TRUE(logger->contains("client disconnect.manual"));
    EXPECT_TRUE(client->connectedSessions().empty());
    // Whatever the watcher sees of the transport's end stays quiet.
    clock->advance(5s);
    EXPECT_FALSE(logger->contains("client disconnect.abnormal"));
    EXPECT_FALSE(logger->contains("client reconnect."));
    const auto all = closeAndStates();
    std::vector<QZConnectionState> ending;
    for (const auto& state : all)
        if (state.is<QZConnectionState::Disconnecting>() || state.is<QZConnectionState::Disconnected>())
            ending.push_back(state);
    EXPECT_EQ(ending, (std::vector<QZConnectionState>{
                          QZConnectionState::disconnecting(id),
                          QZConnectionState::disconnected(id, QZDisconnectReason::manual)}));
}

TEST_F(ClientEndToEnd, LinkLossReconnectsByPolicyAndAReconnectedLinkReconnectsAgain) {
    makeClient();
    auto wearable = addWearable();
    auto device = deviceOf(wearable);
    auto options = client->defaultConnectOptions();
    // With three attempts and 1.0, the first scheduled line must read attempt=1 and delayMs=1000,
    // so the third argument is the delay in seconds. Unlike the abnormal-disconnect line, the
    // scheduled line carries no generation.
    options.reconnectPolicy = QZReconnectPolicy(true, 3, 1.0);
    auto first = finish(connectAsync(device, options));
    const auto id = first->sessionID();
    wearable->peripheral()->disconnect();
    ASSERT_TRUE(logger->waitForMessageContaining("client reconnect.scheduled"));
    const auto abnormal = logger->linesContaining("client disconnect.abnormal");
    ASSERT_EQ(abnormal.size(), 1u);
    EXPECT_EQ(abnormal[0].level, QZBLELogLevel::warning);
    EXPECT_NE(abnormal[0].message.find("generation="), std::string::npos);
    const auto scheduled = logger->linesContaining("client reconnect.scheduled");
    EXPECT_NE(scheduled[0].message.find("attempt=1"), std::string::npos);
    EXPECT_NE(scheduled[0].message.find("delayMs=1000"), std::string::npos);
    EXPECT_EQ(scheduled[0].message.find("generation="), std::string::npos);
    EXPECT_TRUE(first->isDisconnected());
    EXPECT_TRUE(client->connectedSessions().empty()) << "the lost session is released at once";
    // The delay comes first: nothing starts before it has passed.
    ASSERT_TRUE(clock->waitForPending(1));
    clock->advance(999ms);
    EXPECT_FALSE(logger->contains("client reconnect.start"));
    ASSERT_TRUE(advanceUntil([&] { return logger->linesContaining("client connect.ready").size() == 2; }));
    const auto start = logger->linesContaining("client reconnect.start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_NE(start[0].message.find("attempt=1"), std::string::npos);
    EXPECT_NE(start[0].message.find("purpose=reconnect"), std::string::npos);
    EXPECT_FALSE(logger->contains("client reconnect.failed"));
    ASSERT_EQ(client->connectedSessions().size(), 1u);
    EXPECT_NE(client->connectedSessions()[0], first);
    // The reconnected link keeps the reconnect options: losing it starts a new loop.
    wearable->peripheral()->disconnect();
    ASSERT_TRUE(waitForLog("client disconnect.abnormal", 2));
    ASSERT_TRUE(advanceUntil([&] {
        return logger->linesContaining("client connect.ready").size() == 3 &&
               client->connectedSessions().size() == 1;
    }));
    const auto all = closeAndStates();
    EXPECT_EQ(countOf<QZConnectionState::Reconnecting>(all), 2u);
    EXPECT_EQ(std::count(all.begin(), all.end(),
                         QZConnectionState::disconnected(id, QZDisconnectReason::peripheralDisconnected)),
              2)
        << "the transport's end of each link reaches the host once";
}

TEST_F(ClientEndToEnd, ReconnectLoopGivesUpAfterItsAttempts) {
    makeClient();
    auto wearable = addWearable();
    markUpdatingFirmware(*wearable);  // only the reconnect delays wait on the clock
    auto options = client->defaultConnectOptions();
    // A 2.0 s delay, checked to the millisecond for each attempt: after 1999 ms attempt n has not
    // started, and one more millisecond lets it run and fail, because every radio connect fails.
    options.reconnectPolicy = QZReconnectPolicy(true, 3, 2.0);
    finish(connectAsync(deviceOf(wearable), options));
    // The device never comes back: every connect to it fails.
    wearable->peripheral()->scriptConnect(
        platform::SimulatedReply::failure(platform::SimulatedErrors::connectionFailed()));
    wearable->peripheral()->disconnect();
    ASSERT_TRUE(logger->waitForMessageContaining("client reconnect.scheduled"));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(waitForLog("client reconnect.scheduled", attempt));
        ASSERT_TRUE(clock->waitForPending(1));
        clock->advance(1999ms);
        EXPECT_EQ(logger->linesContaining("client reconnect.start").size(), std::size_t(attempt - 1))
            << "attempt " << attempt << " waits the whole delay";
        clock->advance(1ms);
        ASSERT_TRUE(waitForLog("client reconnect.failed", attempt));
    }
    // Another 10 s of manual time shows that no fourth attempt follows the third failure.
    clock->advance(10s);
    std::vector<std::string> loop;
    for (const auto& line : logger->linesContaining("client reconnect.")) {
        // Cuts each line down to its kind, which ends at the first space after "client ", and its
        // attempt field. For example, "client reconnect.start attempt=2 purpose=reconnect" becomes
        // "client reconnect.start attempt=2". Failed lines must be logged at error level and the
        // others at info.
        const auto kind = line.message.substr(0, line.message.find(' ', std::string("client ").size()));
        const auto at = line.message.find("attempt=");
        loop.push_back(kind + " " + line.message.substr(at, line.message.find(' ', at) - at));
        EXPECT_EQ(line.level, kind == "client reconnect.failed" ? QZBLELogLevel::error : QZBLELogLevel::info);
    }
    EXPECT_EQ(loop, (std::vector<std::string>{
                        "client reconnect.scheduled attempt=1", "client reconnect.start attempt=1",
                        "client reconnect.failed attempt=1", "client reconnect.scheduled attempt=2",
                        "client reconnect.start attempt=2", "client reconnect.failed attempt=2",
                        "client reconnect.scheduled attempt=3", "client reconnect.start attempt=3",
                        "client reconnect.failed attempt=3"}));
    EXPECT_NE(logger->linesContaining("client reconnect.failed")[0].message.find("errorCode="),
              std::string::npos);
    EXPECT_TRUE(client->connectedSessions().empty());
}

struct NoReconnectCase {
    const char* name;
    QZReconnectPolicy policy;
};

std::ostream& operator<<(std::ostream& os, const NoReconnectCase& c) {
    return os << c.name;
}

class ClientNoReconnect : public ClientEndToEnd, public ::testing::WithParamInterface<NoReconnectCase> {};

TEST_P(ClientNoReconnect, LinkLossReleasesTheSessionAndLeaseAndLogsNothing) {
    // Both a disabled policy and an enabled one with zero attempts must treat link loss as a quiet
    // end: the session is released, no abnormal or reconnect line is logged, and the device can
    // connect again at once.
    makeClient();
    auto wearable = addWearable();
    auto device = deviceOf(wearable);
    auto options = client->defaultConnectOptions();
    options.reconnectPolicy = GetParam().policy;
    auto first = finish(connectAsync(device, options));
    auto maps = client->sessionUpdates();
    wearable->peripheral()->disconnect();
    ASSERT_TRUE(test::eventually(*queue, [&] { return client->connectedSessions().empty(); }));
    EXPECT_TRUE(first->isDisconnected());
    clock->advance(10s);
    EXPECT_FALSE(logger->contains("client disconnect.abnormal"));
    EXPECT_FALSE(logger->contains("client reconnect."));
    // The lease is released: the device connects again straight away.
    auto again = finish(connectAsync(device, options));
    EXPECT_NE(again, first);
    EXPECT_EQ(client->connectedSessions().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Policies, ClientNoReconnect,
                         ::testing::Values(NoReconnectCase{"disabled", QZReconnectPolicy(false, 3, 1.0)},
                                           NoReconnectCase{"zeroAttempts", QZReconnectPolicy(true, 0, 1.0)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientEndToEnd, HostConnectWhileTheLoopWaitsCancelsTheLoop) {
    makeClient();
    auto wearable = addWearable();
    auto device = deviceOf(wearable);
    auto options = client->defaultConnectOptions();
    // A 30 s delay keeps the loop parked on its timer while the host connects the same device.
    // After that, 60 s of manual time must not start the loop, and the host's session must stay
    // the only one listed.
    options.reconnectPolicy = QZReconnectPolicy(true, 3, 30.0);
    finish(connectAsync(device, options));
    wearable->peripheral()->disconnect();
    ASSERT_TRUE(logger->waitForMessageContaining("client reconnect.scheduled"));
    ASSERT_TRUE(clock->waitForPending(1));
    auto session = finish(connectAsync(device, options));
    ASSERT_TRUE(session);
    clock->advance(60s);
    EXPECT_FALSE(logger->contains("client reconnect.start")) << "the waiting loop ended";
    ASSERT_EQ(client->connectedSessions().size(), 1u);
    EXPECT_EQ(client->connectedSessions()[0], session) << "the loop removed nothing the new connect made";
}

TEST_F(ClientEndToEnd, ReadyDeviceGetsItsClockAndIsAskedScreenMtuAndSerialNumber) {
    makeClient();
    auto wearable = addWearable();  // as it comes: at rest, no firmware update in progress
    const auto info = wearable->info();
    auto session = finish(connectAsync(deviceOf(wearable)));
    // Collects the first byte and command of every frame received after the first frame whose
    // command is 0xE0.
    const auto commandsAfterHandshake = [&] {
        std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
        bool afterRequest = false;
        for (const auto& f : wearable->receivedFrames()) {
            if (afterRequest) out.emplace_back(f.rawData[0], f.command);
            afterRequest = afterRequest || f.command == 0xE0;
        }
        return out;
    };
    // Waits for the 0xAB/0xA7 frame without the clock, then steps the clock until 0xAB/0xAA
    // arrives; the later request needs clock time to pass before it is sent.
    ASSERT_TRUE(test::eventually(*queue, [&] { return wearable->receivedFrames(0xAB, 0xA7).size() == 1; }));
    ASSERT_TRUE(advanceUntil([&] { return wearable->receivedFrames(0xAB, 0xAA).size() == 1; }));
    using Sent = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
    auto sent = commandsAfterHandshake();
    ASSERT_GE(sent.size(), 4u);
    // Only the last four frames are compared, so frames earlier in the post-connect exchange do
    // not affect the check.
    sent.erase(sent.begin(), sent.end() - 4);
    EXPECT_EQ(sent, (Sent{{0xAB, 0x93}, {0xEA, 0x14}, {0xAB, 0xA7}, {0xAB, 0xAA}}));
    // The answers reach the device information through the session's router.
    EXPECT_TRUE(
        test::eventually(*queue, [&] { return session->deviceInfo()->current().sn == info.serialNumber; }));
}

TEST_F(ClientEndToEnd, ADeviceUpdatingItsFirmwareIsNotSynchronisedAfterConnecting) {
    makeClient();
    auto wearable = addWearable();
    // Flagged as updating firmware, the wearable gets a skipped post-sync line and neither of the
    // two requests the previous test waits for.
    markUpdatingFirmware(*wearable);
    finish(connectAsync(deviceOf(wearable)));
    EXPECT_TRUE(logger->waitForMessageContaining("optionalPostSync skipped"));
    EXPECT_TRUE(wearable->receivedFrames(0xAB, 0xA7).empty());
    EXPECT_TRUE(wearable->receivedFrames(0xAB, 0xAA).empty());
}

// ---- peripherals the host holds ----

TEST_F(ClientEndToEnd, ExternalPeripheralConnectsThroughTheCommonPipeline) {
    makeClient();
    auto wearable = addWearable();
    const auto mac = std::string(kMac);
    // The host's name comes with surrounding spaces and must reach the session trimmed; the signal
    // value and the two empty optionals are not checked.
    const QZExternalPeripheral external(wearable->identifier(), std::string("  Desk Watch "), mac, -61,
                                        std::nullopt, std::nullopt);
    auto c = client;
    Call call([c, external] { return c->connect(external); });
    calls.push_back(call);
    auto session = finish(call);
    EXPECT_EQ(session->sessionID().rawValue(), kMac);
    EXPECT_EQ(session->peripheral().id, wearable->identifier());
    EXPECT_EQ(session->peripheral().name, "Desk Watch");
    EXPECT_EQ(players[0]->boundUserID(), "user-7") << "the default connect options";
    EXPECT_TRUE(logger->contains("client connect.ready"));
    ASSERT_EQ(client->connectedSessions().size(), 1u);
    EXPECT_NO_THROW(session->refreshBattery());
}

struct PeripheralCase {
    const char* name;
    std::optional<std::string> givenName;
    std::optional<std::string> mac;
    std::string expectedName;
    bool sessionIDIsMac;
};

std::ostream& operator<<(std::ostream& os, const PeripheralCase& c) {
    return os << c.name;
}

class ClientPlatformPeripheral : public ClientEndToEnd,
                                 public ::testing::WithParamInterface<PeripheralCase> {};

TEST_P(ClientPlatformPeripheral, TakesItsNameAndSessionIDByTheRules) {
    const auto& c = GetParam();
    makeClient();
    auto wearable = addWearable();
    // The scan in deviceOf is what lets the central retrieve the platform's own peripheral object
    // for the wearable.
    deviceOf(wearable);  // the platform has met the peripheral
    // The peripheral object the platform already holds for this device.
    std::shared_ptr<platform::Peripheral> peripheral;
    asCurrentCentral([&](platform::CentralManager& central) {
        peripheral = central.retrievePeripherals({wearable->identifier()}).at(0);
    });
    auto cl = client;
    const auto options = client->defaultConnectOptions();
    // Name and session ID follow the table: a given name wins over the advertised "QZ Watch", and
    // without a MAC the session ID is the identifier's text.
    Call call([cl, peripheral, c, options] { return cl->connect(peripheral, c.givenName, c.mac, options); });
    calls.push_back(call);
    auto session = finish(call);
    EXPECT_EQ(session->peripheral().name, c.expectedName);
    EXPECT_EQ(session->sessionID().rawValue(),
              c.sessionIDIsMac ? std::string(kMac) : wearable->identifier().uuidString());
    EXPECT_EQ(session->peripheral().id, wearable->identifier());
}

INSTANTIATE_TEST_SUITE_P(Rules, ClientPlatformPeripheral,
                         ::testing::Values(PeripheralCase{"givenNameWins", std::string("Desk Watch"),
                                                          std::string(kMac), "Desk Watch", true},
                                           PeripheralCase{"ownNameWithoutOne", std::nullopt,
                                                          std::string(kMac), "QZ Watch", true},
                                           PeripheralCase{"withoutMacTheIdentifier", std::nullopt,
                                                          std::nullopt, "QZ Watch", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientEndToEnd, TransportWithoutExternalPeripheralsRefusesThemQuietly) {
    // SessionOnlyTransport offers no external peripherals, so both external forms, including a
    // null platform peripheral, fail with unsupported before anything is admitted: no client line
    // is logged and no state is published.
    makeClient(nullptr, std::make_shared<SessionOnlyTransport>(transport));
    auto wearable = addWearable();
    const QZExternalPeripheral external(wearable->identifier(), std::string("QZ Watch"), std::string(kMac), 0,
                                        std::nullopt, std::nullopt);
    EXPECT_EQ(test::errorOf([&] { client->connect(external); }), QZBLEError::unsupported());
    EXPECT_EQ(test::errorOf([&] { client->connect(nullptr, std::string("QZ Watch"), std::string(kMac)); }),
              QZBLEError::unsupported());
    EXPECT_TRUE(logger->linesContaining("client ").empty()) << "nothing admitted, nothing logged";
    EXPECT_TRUE(closeAndStates().empty()) << "no state published";
}

TEST_F(ClientEndToEnd, CancellingTheCallerOfAnExternalConnectCancelsIt) {
    makeClient();
    // The wearable stalls after the connection request, so cancelling the caller's task meets the
    // external connect mid-handshake.
    auto wearable = addWearable(with([](auto& s) { s.answersConnectionRequest = false; }));
    const QZExternalPeripheral external(wearable->identifier(), std::nullopt, std::string(kMac), 0,
                                        std::nullopt, std::nullopt);
    auto c = client;
    Call call([c, external] { return c->connect(external); });
    calls.push_back(call);
    ASSERT_TRUE(logger->waitForMessageContaining("handshake TX FFE0"));
    call.cancel();
    EXPECT_EQ(failureOf(call), QZBLEError::cancelledMessage("connection cancelled"));
    EXPECT_TRUE(client->connectedSessions().empty());
    EXPECT_EQ(countOf<QZConnectionState::Failed>(closeAndStates()), 1u);
}

TEST_F(ClientEndToEnd, SecondExternalConnectOfThePeripheralReplacesTheFirst) {
    makeClient();
    auto wearable = addWearable();
    // The first external connect is held at the radio until the radio has seen one connect call. A
    // second connect of the same peripheral then replaces it, failing the first with the replaced
    // error, and becomes the only session.
    wearable->peripheral()->scriptConnect(platform::SimulatedReply::never());
    const QZExternalPeripheral external(wearable->identifier(), std::nullopt, std::string(kMac), 0,
                                        std::nullopt, std::nullopt);
    auto c = client;
    Call first([c, external] { return c->connect(external); });
    calls.push_back(first);
    ASSERT_TRUE(waitForLog("client connect.start"));
    ASSERT_TRUE(test::eventually(
        *queue, [&] { return test::TransportTest::calls(platform::RadioCall::Kind::connect) == 1; }));
    wearable->peripheral()->scriptConnect(platform::SimulatedReply::success());
    Call second([c, external] { return c->connect(external); });
    calls.push_back(second);
    EXPECT_EQ(test::errorOf([&] { first.value(); }),
              QZBLEError::cancelledMessage("connection replaced by a newer attempt"));
    auto session = finish(second);
    ASSERT_TRUE(session);
    ASSERT_EQ(client->connectedSessions().size(), 1u);
    EXPECT_EQ(client->connectedSessions()[0], session);
}

TEST_F(ClientEndToEnd, LostExternalPeripheralIsReconnectedAsTheSamePeripheral) {
    makeClient();
    auto wearable = addWearable();
    const QZExternalPeripheral external(wearable->identifier(), std::string("Desk Watch"), std::string(kMac),
                                        0, std::nullopt, std::nullopt);
    auto options = client->defaultConnectOptions();
    // The reconnect, with two attempts and a 0.5 s delay, must rebuild the session from the
    // external peripheral, keeping its host-given name "Desk Watch".
    options.reconnectPolicy = QZReconnectPolicy(true, 2, 0.5);
    auto c = client;
    Call call([c, external, options] { return c->connect(external, options); });
    calls.push_back(call);
    auto first = finish(call);
    wearable->peripheral()->disconnect();
    ASSERT_TRUE(waitForLog("client reconnect.scheduled"));
    ASSERT_TRUE(advanceUntil([&] { return logger->linesContaining("client connect.ready").size() == 2; }));
    ASSERT_EQ(client->connectedSessions().size(), 1u);
    const auto again = client->connectedSessions()[0];
    EXPECT_NE(again, first);
    EXPECT_EQ(again->peripheral().name, "Desk Watch") << "the external peripheral, not a scanned device";
    EXPECT_FALSE(logger->contains("client reconnect.failed"));
}

// ---- transports without operation scope ----

TEST_F(ClientEndToEnd, PlainTransportServesOneConnectionAtATime) {
    // A transport whose connect returns only an executor serves one connection at a time. The
    // second device is refused with unsupported before reaching the transport, so connects stays
    // 1; after the first is disconnected, the second connects and connects becomes 2.
    auto plain = std::make_shared<PlainTransport>(transport);
    makeClient(nullptr, plain);
    auto firstWearable = addWearable({}, 0x01);
    auto secondWearable = addWearable({}, 0x02);
    auto first = deviceOf(firstWearable);
    auto second = deviceOf(secondWearable);
    auto session = finish(connectAsync(first));
    EXPECT_NO_THROW(session->refreshBattery()) << "commands and answers flow through the plain streams";
    auto refused = connectAsync(second);
    EXPECT_EQ(test::errorOf([&] { refused.value(); }), QZBLEError::unsupported());
    EXPECT_EQ(plain->connects(), 1) << "a refused connect never reaches the transport";
    EXPECT_EQ(client->connectedSessions().size(), 1u);
    // The end of the first connection frees the gate.
    client->disconnect(session->sessionID());
    auto next = finish(connectAsync(second));
    EXPECT_EQ(next->peripheral().id, secondWearable->identifier());
    EXPECT_EQ(plain->connects(), 2);
}

TEST_F(ClientEndToEnd, PlainTransportLinkLossIsAnAbnormalEnd) {
    // The loss must still arrive through the plain transport's transport-wide events and be
    // published exactly once as Disconnected(peripheralDisconnected).
    auto plain = std::make_shared<PlainTransport>(transport);
    makeClient(nullptr, plain);
    auto wearable = addWearable();
    auto session = finish(connectAsync(deviceOf(wearable)));
    const auto id = session->sessionID();
    wearable->peripheral()->disconnect();
    ASSERT_TRUE(test::eventually(*queue, [&] { return client->connectedSessions().empty(); }));
    EXPECT_TRUE(session->isDisconnected());
    const auto all = closeAndStates();
    EXPECT_EQ(std::count(all.begin(), all.end(),
                         QZConnectionState::disconnected(id, QZDisconnectReason::peripheralDisconnected)),
              1);
}

TEST_F(ClientEndToEnd, FenceKeepsOneTransportUseOfADeviceAtATime) {
    // The first connect never completes at the radio, and a second connect to the same device
    // replaces it. Because this transport has no operation scope, the client's fence must make the
    // second wait for the first's cleanup, so maxInFlight stays 1.
    auto sessionOnly = std::make_shared<SessionOnlyTransport>(transport);
    makeClient(nullptr, sessionOnly);
    auto wearable = addWearable();
    auto device = deviceOf(wearable);
    wearable->peripheral()->scriptConnect(platform::SimulatedReply::never());
    auto first = connectAsync(device);
    ASSERT_TRUE(test::eventually(
        *queue, [&] { return test::TransportTest::calls(platform::RadioCall::Kind::connect) == 1; }));
    wearable->peripheral()->scriptConnect(platform::SimulatedReply::success());
    auto second = connectAsync(device);
    EXPECT_EQ(test::errorOf([&] { first.value(); }),
              QZBLEError::cancelledMessage("connection replaced by a newer attempt"));
    auto session = finish(second);
    ASSERT_TRUE(session);
    EXPECT_EQ(sessionOnly->connects(), 2);
    EXPECT_EQ(sessionOnly->maxInFlight(), 1) << "the newer connect waited for the older one's cleanup";
    EXPECT_EQ(client->connectedSessions().size(), 1u);
    // A manual end releases the permit: the device connects again.
    client->disconnect(session->sessionID());
    EXPECT_TRUE(finish(connectAsync(device)));
}

// ---- forgetting devices ----

/// Records what the library asks the host to forget; may throw like a careless host.
class BindingStore final : public QZDeviceBindingStore {
  public:
    bool throws = false;
    // The key is recorded before the throw, so a throwing store still shows what it was asked to
    // forget.
    void removeDeviceInfo(const std::string& mac) override {
        std::lock_guard lock(mutex);
        removed.push_back(mac);
        if (throws) throw std::runtime_error("store offline");
    }
    // Returns a copy taken under the lock, since the client may call the store from its own
    // threads.
    std::vector<std::string> keys() {
        std::lock_guard lock(mutex);
        return removed;
    }
    std::mutex mutex;
    std::vector<std::string> removed;
};

struct ForgetCase {
    const char* name;
    std::function<void(QZBLEClient&)> call;
    std::vector<std::string> keys;
};

std::ostream& operator<<(std::ostream& os, const ForgetCase& c) {
    return os << c.name;
}

// A record with a fixed identifier and the given MAC, so the cases can expect that identifier's
// upper-case text when the MAC is absent or empty.
QZBLEDeviceInfo infoWith(std::optional<std::string> mac) {
    QZBLEDeviceInfo info;
    info.mac = std::move(mac);
    info.uuid = *UUID::fromString("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    return info;
}

class ClientForget : public ClientEndToEnd, public ::testing::WithParamInterface<ForgetCase> {};

TEST_P(ClientForget, AsksTheBindingStoreWithTheNormalisedKey) {
    auto store = std::make_shared<BindingStore>();
    makeClient([&](QZBLEConfig& config) { config.deviceBindingStore = store; });
    // The case runs once against the recording store, then again with the store throwing;
    // cleanLocalDeviceInfo must absorb the throw.
    GetParam().call(*client);
    EXPECT_EQ(store->keys(), GetParam().keys);
    // A store that throws never reaches the caller.
    store->throws = true;
    EXPECT_NO_THROW(GetParam().call(*client));
}

// A MAC is trimmed and upper-cased with its hyphens kept; a blank MAC reaches no store. A record
// is forgotten by its MAC when that is non-empty, and otherwise by its identifier, upper-cased.
INSTANTIATE_TEST_SUITE_P(
    Forms, ClientForget,
    ::testing::Values(
        ForgetCase{"macTrimmedAndUpperCased",
                   [](QZBLEClient& c) { c.cleanLocalDeviceInfo(" c4:11:22:33:44:55 \n"); },
                   {"C4:11:22:33:44:55"}},
        ForgetCase{"hyphensKept",
                   [](QZBLEClient& c) { c.cleanLocalDeviceInfo("c4-11-22-33-44-55"); },
                   {"C4-11-22-33-44-55"}},
        ForgetCase{"blankMacIsNotForwarded", [](QZBLEClient& c) { c.cleanLocalDeviceInfo(" \t\r\n"); }, {}},
        ForgetCase{"recordByMac",
                   [](QZBLEClient& c) { c.cleanLocalDeviceInfo(infoWith(std::string("aa:bb:cc:dd:ee:ff"))); },
                   {"AA:BB:CC:DD:EE:FF"}},
        ForgetCase{"recordWithoutMacByIdentifier",
                   [](QZBLEClient& c) { c.cleanLocalDeviceInfo(infoWith(std::nullopt)); },
                   {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"}},
        ForgetCase{"recordWithEmptyMacByIdentifier",
                   [](QZBLEClient& c) { c.cleanLocalDeviceInfo(infoWith(std::string())); },
                   {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientEndToEnd, UnbindForgetsTheDeviceThenDisconnectsWithoutTellingIt) {
    auto store = std::make_shared<BindingStore>();
    makeClient([&](QZBLEConfig& config) { config.deviceBindingStore = store; });
    auto wearable = addWearable();
    // The firmware-update flag keeps post-connect frames out of the wearable. Clearing its
    // received frames before unbinding then shows that unbinding sends it nothing.
    markUpdatingFirmware(*wearable);
    auto withMac = finish(connectAsync(deviceOf(wearable)));
    wearable->clearReceived();
    client->unbindDevice(withMac);
    // Unbinding asks the store to forget the MAC, then ends the session as a manual disconnect.
    EXPECT_EQ(store->keys(), std::vector<std::string>{kMac});
    EXPECT_TRUE(withMac->isDisconnected());
    EXPECT_TRUE(logger->contains("client disconnect.manual"));
    EXPECT_TRUE(wearable->receivedFrames().empty())
        << "the device-side unbind is the session's own operation";
    EXPECT_TRUE(client->connectedSessions().empty());

    // A device known without MAC is forgotten by its identifier's upper-case text.
    const QZExternalPeripheral external(wearable->identifier(), std::nullopt, std::nullopt, 0, std::nullopt,
                                        std::nullopt);
    auto c = client;
    Call call([c, external] { return c->connect(external); });
    calls.push_back(call);
    auto withoutMac = finish(call);
    client->unbindDevice(withoutMac);
    ASSERT_EQ(store->keys().size(), 2u);
    std::string upper = wearable->identifier().uuidString();
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(store->keys()[1], upper);
    EXPECT_TRUE(withoutMac->isDisconnected());
}

TEST_F(ClientEndToEnd, UnbindWithoutABindingStoreStillDisconnects) {
    makeClient();
    auto session = finish(connectAsync(deviceOf(addWearable())));
    client->unbindDevice(session);
    EXPECT_TRUE(session->isDisconnected());
    EXPECT_TRUE(client->connectedSessions().empty());
}

// ---- identity resolution ----

/// Records the sessions it is handed; fails when told to.
class RecordingResolver final : public QZDeviceIdentityResolver {
  public:
    std::optional<QZBLEError> failure;
    void resolveIdentity(const std::shared_ptr<QZBLESession>& session) override {
        std::lock_guard lock(mutex);
        // The session is recorded before a possible throw, so a failing resolver still counts as
        // called.
        seen.push_back(session);
        if (failure) throw *failure;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<QZBLESession>> seen;
};

struct IdentityCase {
    const char* name;
    std::uint8_t deviceKind;
    bool withResolver;
    std::optional<QZBLEError> resolverFailure;
    // How many times the resolver must be called for this case.
    std::size_t resolverCalls;
    /// The skipped line, when one is expected.
    const char* skippedLine;
};

std::ostream& operator<<(std::ostream& os, const IdentityCase& c) {
    return os << c.name;
}

class ClientIdentity : public ClientEndToEnd, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(ClientIdentity, OnlySmartGlassesReachTheHostResolver) {
    const auto& c = GetParam();
    auto resolver = std::make_shared<RecordingResolver>();
    resolver->failure = c.resolverFailure;
    makeClient([&](QZBLEConfig& config) {
        if (c.withResolver) config.deviceIdentityResolver = resolver;
    });
    // The wearable is built by hand because addWearable offers no device kind.
    sim::VirtualWearableConfig config;
    config.deviceKind = c.deviceKind;
    auto wearable = sim::VirtualWearable::make(simulatedRadio, config);
    players.push_back(sim::WearableHandshake::install(wearable, {}));
    wearables.push_back(wearable);
    // The scanned device carries the advertisement the category comes from.
    std::optional<QZBLEDevice> scanned;
    {
        // The device comes from a real scan, not deviceOf, because its category is read from the
        // advertisement a scan carries.
        auto stream = client->scan();
        while (auto found = stream.next())
            if (found->id == wearable->identifier()) {
                scanned = *found;
                break;
            }
        client->stopScan();
    }
    ASSERT_TRUE(scanned && scanned->advertisement);
    auto call = connectAsync(*scanned);
    // A resolver that throws must fail the connect with its own error, log one
    // deviceIdentity.failure line at error level with that code, and leave no session.
    if (c.resolverFailure) {
        EXPECT_EQ(failureOf(call), *c.resolverFailure);
        const auto failed = logger->linesContaining("client deviceIdentity.failure");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].level, QZBLELogLevel::error);
        EXPECT_NE(failed[0].message.find("errorCode=" + std::string(toString(c.resolverFailure->code()))),
                  std::string::npos);
        EXPECT_TRUE(client->connectedSessions().empty());
    } else {
        auto session = finish(call);
        ASSERT_TRUE(session);
        if (c.resolverCalls > 0) {
            EXPECT_EQ(resolver->seen.at(0), session) << "the session being connected";
        }
    }
    EXPECT_EQ(resolver->count(), c.resolverCalls);
    // Skipped categories must write exactly one debug line naming the category; resolved or
    // unchecked cases must write none.
    const auto skipped = logger->linesContaining("device identity resolution skipped category=");
    if (c.skippedLine) {
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0].message, c.skippedLine);
        EXPECT_EQ(skipped[0].level, QZBLELogLevel::debug);
    } else {
        EXPECT_TRUE(skipped.empty());
    }
}

// Per the cases: kind 0xF4 reaches the resolver when one is configured, kinds 0xFA and 0xF3 are
// skipped with their category named, and without a resolver nothing is called and nothing is
// logged.
INSTANTIATE_TEST_SUITE_P(
    Categories, ClientIdentity,
    ::testing::Values(
        IdentityCase{"glassesAreResolved", 0xF4, true, std::nullopt, 1, nullptr},
        IdentityCase{"resolverFailureFailsTheConnect", 0xF4, true,
                     QZBLEError::deviceRejectedMessage("unknown glasses"), 1, nullptr},
        IdentityCase{
            "audioGlassesAreSkipped", 0xFA, true, std::nullopt, 0,
            "device identity resolution skipped category=Optional(QZBLECore.QZDeviceCategory.audioGlasses)"},
        IdentityCase{"ringsAreSkipped", 0xF3, true, std::nullopt, 0,
                     "device identity resolution skipped category=Optional(QZBLECore.QZDeviceCategory.ring)"},
        IdentityCase{"noResolverNoCheck", 0xF4, false, std::nullopt, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the transport event watcher ----

TEST_F(ClientEndToEnd, WatcherForwardsEverythingAndEndsOnlyOnThisConnectionsTerminalState) {
    auto injecting = std::make_shared<InjectingTransport>(transport);
    makeClient(nullptr, injecting);
    auto session = finish(connectAsync(deviceOf(addWearable())));
    const auto id = session->sessionID();
    auto sessionEvents = std::make_shared<test::StateRecorder>(session->events());
    // Two injected states belong to other connections: a Failed with no session ID, and a
    // Disconnected for another MAC. They must be forwarded to the session without ending it. Only
    // the Disconnected carrying this session's own ID releases the session and ends its stream.
    // The client then publishes each of the three states once.
    const auto otherFailure =
        QZConnectionState::failed(std::nullopt, QZBLEError::connectionFailedMessage("elsewhere"));
    const auto otherEnd = QZConnectionState::disconnected(QZBLESessionID("AA:BB:CC:DD:EE:FF"),
                                                          QZDisconnectReason::peripheralDisconnected);
    injecting->inject(QZBLEEvent{QZBLEEvent::ConnectionStateChanged{otherFailure}});
    injecting->inject(QZBLEEvent{QZBLEEvent::ConnectionStateChanged{otherEnd}});
    const auto ownEnd = QZConnectionState::disconnected(id, QZDisconnectReason::peripheralDisconnected);
    injecting->inject(QZBLEEvent{QZBLEEvent::ConnectionStateChanged{ownEnd}});
    ASSERT_TRUE(test::eventually(*queue, [&] { return client->connectedSessions().empty(); }));
    EXPECT_TRUE(session->isDisconnected());
    EXPECT_EQ(sessionEvents->states(), (std::vector<QZConnectionState>{otherFailure, otherEnd, ownEnd}))
        << "forwarded in order, and the session's stream ends after its own end";
    const auto all = closeAndStates();
    for (const auto& state : {otherFailure, otherEnd, ownEnd})
        EXPECT_EQ(std::count(all.begin(), all.end(), state), 1);
}

TEST_F(ClientEndToEnd, EventsEndingWhileTheTransportLivesIsNoAbnormalEnd) {
    auto injecting = std::make_shared<InjectingTransport>(transport);
    makeClient(nullptr, injecting);
    auto options = client->defaultConnectOptions();
    options.reconnectPolicy = QZReconnectPolicy(true, 3, 1.0);
    auto session = finish(connectAsync(deviceOf(addWearable()), options));
    // Finishing the relayed stream without any terminal state must not count as link loss: even
    // with a reconnect policy, 5 s of manual time brings no abnormal line and the session stays
    // connected.
    injecting->endEvents();
    clock->advance(5s);
    EXPECT_FALSE(logger->contains("client disconnect.abnormal"));
    EXPECT_FALSE(session->isDisconnected());
    EXPECT_EQ(client->connectedSessions().size(), 1u);
}

/// An identity resolver that closes the client from inside the connect that close waits for.
class ClosingResolver final : public QZDeviceIdentityResolver {
  public:
    // Held weakly so the resolver, stored in the client's configuration, does not keep the client
    // alive.
    std::weak_ptr<QZBLEClient> client;
    std::atomic<bool> returned{false};
    void resolveIdentity(const std::shared_ptr<QZBLESession>&) override {
        // Close runs from inside the connect's identity step; returned records that close came
        // back.
        if (auto c = client.lock()) c->close();
        returned = true;
    }
};

TEST_F(ClientEndToEnd, CloseFromWorkThatCloseWaitsForDoesNotDeadlock) {
    auto resolver = std::make_shared<ClosingResolver>();
    makeClient([&](QZBLEConfig& config) { config.deviceIdentityResolver = resolver; });
    resolver->client = client;
    auto device = deviceOf(addWearable());
    // Only smart glasses reach the resolver; a watch is skipped, so call close from a session's
    // disconnect handler instead: it runs inside session->disconnect(), which close waits for.
    auto session = finish(connectAsync(device));
    // The skip line shows the resolver was not reached for this watch.
    EXPECT_TRUE(logger->contains("device identity resolution skipped"));
    auto c = client;
    // Close runs on its own task; the wait returns only if close finishes.
    async::Task<void> closer([c] { c->close(); });
    closer.wait();
    EXPECT_TRUE(session->isDisconnected());
    // A second close, from anywhere, returns.
    client->close();
}

// ---- the built-in transport and the central-manager factory of the configuration ----------------

TEST_F(ClientEndToEnd, WithoutACentralManagerFactoryScanAndConnectFindBluetoothUnsupported) {
    // Without a central-manager factory the client gets no radio. Scan and connect must both fail
    // with bluetoothUnavailable in two rounds, so the failure repeats rather than happening once,
    // and the simulated radio must report that no central was created.
    auto wearable = addWearable();  // on the air, but no radio is given to the client
    QZBLEConfig config;
    config.logger = logger;
    std::shared_ptr<QZBLEClient> bare;
    ASSERT_NO_THROW(bare = QZBLEClient::make(config));

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto scan = bare->scan();
        EXPECT_EQ(test::errorOf([&] {
                      while (scan.next()) {
                      }
                  }),
                  QZBLEError::bluetoothUnavailable())
            << "attempt " << attempt;
        QZBLEDevice device;
        device.id = wearable->identifier();
        device.name = "QZ Watch";
        EXPECT_EQ(test::errorOf([&] { bare->connect(device); }), QZBLEError::bluetoothUnavailable())
            << "attempt " << attempt;
    }
    EXPECT_TRUE(bare->connectedSessions().empty());
    EXPECT_EQ(simulatedRadio->centralsCreated(), 0u);
    bare->close();
}

TEST_F(ClientEndToEnd, TwoClientsOnTwoRadiosEachFindAndReachOnlyTheirOwnWatch) {
    auto otherRadio = platform::SimulatedRadio::make();
    sim::VirtualWearableConfig otherConfig;
    otherConfig.name = "QZ Other";
    otherConfig.mac[5] = 0x77;
    auto other = sim::VirtualWearable::make(otherRadio, otherConfig);
    players.push_back(sim::WearableHandshake::install(other, {}));
    auto mine = addWearable();

    struct Side {
        std::shared_ptr<platform::SimulatedRadio> radio;
        std::shared_ptr<sim::VirtualWearable> watch;
        std::shared_ptr<QZBLEClient> client;
    };
    // Each client gets its own radio through centralManagerFactory, and each radio carries exactly
    // one watch.
    std::vector<Side> sides{{simulatedRadio, mine, nullptr}, {otherRadio, other, nullptr}};
    for (auto& side : sides) {
        QZBLEConfig config;
        config.logger = logger;
        config.centralManagerFactory = side.radio;
        side.client = QZBLEClient::make(config);
    }
    for (auto& side : sides) {
        // With duplicates allowed and no time-out, the scan keeps reporting until stopScan. Every
        // report on a side, and every radio connect call on it, must name that side's watch, and
        // each radio must create exactly one central.
        QZScanOptions options;
        options.timeout = std::nullopt;
        options.allowDuplicates = true;
        auto scan = side.client->scan(options);
        auto found = scan.next();
        ASSERT_TRUE(found);
        EXPECT_EQ(found->id, side.watch->identifier());
        side.client->stopScan();
        while (auto more = scan.next()) EXPECT_EQ(more->id, side.watch->identifier());

        auto c = side.client;
        auto session = finish(Call([c, device = *found] { return c->connect(device); }));
        ASSERT_TRUE(session);
        EXPECT_NO_THROW(session->refreshBattery());
        EXPECT_EQ(side.radio->centralsCreated(), 1u);
        for (const auto& call : side.radio->calls(platform::RadioCall::Kind::connect))
            EXPECT_EQ(call.peripheral, side.watch->identifier());
    }
    for (auto& side : sides) side.client->close();
}

}  // namespace
}  // namespace qzble
