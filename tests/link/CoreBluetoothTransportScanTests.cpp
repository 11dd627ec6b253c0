// Scanning: one open request, power handling, the time-out, filters, and the end of a request.

#include <gtest/gtest.h>

#include "link/CoreBluetoothTransportTestSupport.hpp"

namespace qzble::test {
namespace {

using platform::ManagerState;
using platform::RadioCall;
using namespace std::chrono_literals;

// Drives the transport's scan path through the `TransportTest` fixture, its simulated radio and
// its manual clock. `scan` returns a device stream that ends either cleanly, when `stopScan` is
// called, or with an error: a refusal for power or permission, a second open request, or a
// time-out. The tests follow the order of the transport's log lines and its recorded radio calls.
// They check that only one request is open at a time, that a stopped request's stop or timer never
// reaches a newer one, and that name and MAC filters decide what is yielded. The helpers build an
// untimed request, look for one peripheral in a stream, and drain a stream to get its final error.
QZScanOptions untimed() {
    QZScanOptions options;
    options.timeout = std::nullopt;
    return options;
}

/// Whether `stream` is still open: it delivers `watch`, put on the air now, unless it has ended.
bool stillDelivers(async::AsyncStream<QZBLEDevice>& stream,
                   const std::shared_ptr<platform::SimulatedPeripheral>& watch) {
    // Devices other than `watch` are skipped. If the stream ends before `watch` appears, the
    // result is `false`.
    while (auto device = stream.next())
        if (device->id == watch->identifier()) return true;
    return false;
}

/// Drains a stream and returns the error it ended with.
std::optional<QZBLEError> endOf(async::AsyncStream<QZBLEDevice>& stream) {
    // `errorOf` runs the drain and captures the error the stream ended with, so `std::nullopt`
    // means a clean end.
    return errorOf([&] {
        while (stream.next()) {
        }
    });
}

class UnknownPowerScanTest : public TransportTest {
  protected:
    // The radio starts in the unknown state, so the first scan finds no power report yet.
    UnknownPowerScanTest() : TransportTest(ManagerState::unknown) {}
};

// The request creates exactly one central but no platform scan until the radio reports poweredOn.
// After that, the log shows the request, the power-on, the start and the discovery, in that order.
TEST_F(UnknownPowerScanTest, AScanOnANewTransportWaitsForPowerThenStarts) {
    auto watch = addWatch();
    auto scan = transport->scan(untimed());
    ASSERT_TRUE(waitForLog("scan requested"));
    EXPECT_EQ(radio().centralsCreated(), 1u);
    EXPECT_EQ(calls(platform::RadioCall::Kind::scanForPeripherals), 0u);

    radio().setPowerState(ManagerState::poweredOn);
    auto found = scan.next();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, watch->identifier());
    EXPECT_EQ(logger->messages(), (std::vector<std::string>{"scan requested", "bluetooth powered on",
                                                            "scan started", "device discovered: Watch"}));
    // A repeated power-on does not start the same request again.
    radio().setPowerState(ManagerState::poweredOn);
    // Waits for the second power-on line, and `flush` runs any work it queued before the platform
    // scan count is checked.
    ASSERT_TRUE(waitForLog("bluetooth powered on", 2));
    flush();
    EXPECT_EQ(calls(platform::RadioCall::Kind::scanForPeripherals), 1u);
    transport->stopScan();
    EXPECT_EQ(endOf(scan), std::nullopt);
}

struct RefusalCase {
    const char* name;
    ManagerState state;
    QZBLEError error;
};

class ScanRefusal : public TransportTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ScanRefusal, AnUnusableCentralFailsTheScanAtOnce) {
    // The power state is set before the request, so the stream ends at once with the error mapped
    // from that state and no platform scan is made.
    radio().setPowerState(GetParam().state);
    auto scan = transport->scan(QZScanOptions{});
    EXPECT_EQ(endOf(scan), GetParam().error);
    const auto messages = logger->messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "scan requested");
    EXPECT_EQ(calls(platform::RadioCall::Kind::scanForPeripherals), 0u);
    // The refusal leaves no request behind: once Bluetooth is back, a scan starts.
    radio().setPowerState(ManagerState::poweredOn);
    // A new scan starts instead of failing with `scanInProgress`.
    auto next = transport->scan(untimed());
    ASSERT_TRUE(waitForLog("scan started"));
    transport->stopScan();
    EXPECT_EQ(endOf(next), std::nullopt);
}

// poweredOff and unsupported map to `bluetoothUnavailable`. unauthorized maps to a permission
// error carrying its message.
INSTANTIATE_TEST_SUITE_P(
    States, ScanRefusal,
    ::testing::Values(RefusalCase{"poweredOff", ManagerState::poweredOff, QZBLEError::bluetoothUnavailable()},
                      RefusalCase{"unsupported", ManagerState::unsupported,
                                  QZBLEError::bluetoothUnavailable()},
                      RefusalCase{"unauthorized", ManagerState::unauthorized,
                                  QZBLEError::permissionDeniedMessage("Bluetooth permission denied")}),
    [](const auto& info) { return std::string(info.param.name); });

// The second request ends with `scanInProgress` without logging "scan requested" and without
// stopping the platform scan, while the first request keeps yielding devices added later.
TEST_F(TransportTest, ASecondScanIsRefusedWhileTheOpenOneKeepsDelivering) {
    auto first = transport->scan(untimed());
    ASSERT_TRUE(waitForLog("scan started"));
    auto second = transport->scan(untimed());
    EXPECT_EQ(endOf(second), QZBLEError::scanInProgress());

    auto watch = addWatch();
    auto found = first.next();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, watch->identifier());
    EXPECT_TRUE(stillDelivers(first, addWatch("Watch B", 0x02)));
    EXPECT_EQ(logger->linesContaining("scan requested").size(), 1u);
    EXPECT_EQ(calls(RadioCall::Kind::stopScan), 0u);
    transport->stopScan();
    EXPECT_EQ(endOf(first), std::nullopt);
}

TEST_F(TransportTest, ALateStopNeverEndsTheNextScan) {
    auto watchA = addWatch("Watch A", 0x01);
    // stopScan() directly followed by a new scan: the first stream's end must not stop the second.
    auto first = transport->scan(untimed());
    ASSERT_TRUE(first.next());
    // The stop and the new scan come right after each other. The first stream still ends without
    // an error, and after `flush` the second keeps delivering.
    transport->stopScan();
    auto second = transport->scan(untimed());
    EXPECT_EQ(endOf(first), std::nullopt);
    ASSERT_TRUE(second.next());
    flush();
    EXPECT_TRUE(stillDelivers(second, addWatch("Watch B", 0x02)));

    // A consumer that walks away, directly followed by a new scan.
    second.cancel();
    auto third = transport->scan(untimed());
    auto seen = third.next();
    ASSERT_TRUE(seen);
    flush();
    EXPECT_TRUE(stillDelivers(third, addWatch("Watch C", 0x03)));
    transport->stopScan();
    EXPECT_EQ(endOf(third), std::nullopt);
}

TEST_F(TransportTest, TheTimeOutFailsTheScanAndAStoppedOnesTimeOutNeverEndsANewer) {
    QZScanOptions timed;
    // Time-outs are in seconds: 10.0 here matches the 10s advanced below.
    timed.timeout = 10.0;
    auto first = transport->scan(timed);
    ASSERT_TRUE(waitForLog("scan started"));
    transport->stopScan();
    EXPECT_EQ(endOf(first), std::nullopt);

    QZScanOptions longer;
    longer.timeout = 20.0;
    auto second = transport->scan(longer);
    ASSERT_TRUE(waitForLog("scan started", 2));
    // At 10 seconds the stopped request's time-out would have expired, yet the 20-second request
    // still delivers and nothing logs a time-out. After 10 more seconds it ends with
    // `scanTimedOut`, logged as a warning.
    ASSERT_TRUE(advance(1, 10s));
    flush();
    EXPECT_TRUE(stillDelivers(second, addWatch()));
    EXPECT_FALSE(logger->contains("scan timed out"));

    ASSERT_TRUE(advance(1, 10s));
    EXPECT_EQ(endOf(second), QZBLEError::scanTimedOut());
    ASSERT_TRUE(waitForLog("scan timed out"));
    EXPECT_EQ(logger->linesContaining("scan timed out")[0].level, QZBLELogLevel::warning);
}

TEST_F(TransportTest, AZeroOrNegativeTimeOutFailsRightAfterTheRequest) {
    auto priming = transport->scan(untimed());  // the central exists and is powered on
    ASSERT_TRUE(waitForLog("scan started"));
    transport->stopScan();
    EXPECT_EQ(endOf(priming), std::nullopt);
    // Both 0 and -3 end the stream with `scanTimedOut`, and the only log lines are the request and
    // the time-out. The platform scan count stays at the one from the priming scan, so no platform
    // scan is started for these requests.
    for (double timeout : {0.0, -3.0}) {
        logger->clear();
        QZScanOptions options;
        options.timeout = timeout;
        auto scan = transport->scan(options);
        EXPECT_EQ(endOf(scan), QZBLEError::scanTimedOut()) << timeout;
        ASSERT_TRUE(waitForLog("scan timed out"));
        EXPECT_EQ(logger->messages(), (std::vector<std::string>{"scan requested", "scan timed out"}));
    }
    EXPECT_EQ(calls(platform::RadioCall::Kind::scanForPeripherals), 1u);
}

TEST_F(TransportTest, WithoutATimeOutTheScanRunsUntilStopped) {
    auto scan = transport->scan(untimed());
    ASSERT_TRUE(waitForLog("scan started"));
    // Advancing 24 hours leaves an untimed scan delivering, with no time-out logged.
    clock->advance(std::chrono::hours(24));
    flush();
    EXPECT_TRUE(stillDelivers(scan, addWatch()));
    EXPECT_FALSE(logger->contains("scan timed out"));
    transport->stopScan();
    EXPECT_EQ(endOf(scan), std::nullopt);
}

TEST_F(TransportTest, DuplicatesOptionIsAlwaysPassedToThePlatform) {
    for (bool allow : {false, true}) {
        auto options = untimed();
        options.allowDuplicates = allow;
        auto scan = transport->scan(options);
        // The request holds the central's first state report back behind it: the scan starts.
        ASSERT_TRUE(waitForLog("scan requested", allow ? 2 : 1));
        transport->stopScan();
        EXPECT_EQ(endOf(scan), std::nullopt);
    }
    // One platform scan per iteration, each carrying that iteration's `allowDuplicates` value in
    // order.
    const auto scans = radio().calls(platform::RadioCall::Kind::scanForPeripherals);
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_FALSE(scans[0].allowDuplicates);
    EXPECT_TRUE(scans[1].allowDuplicates);
}

struct FilterCase {
    // `localName` is the advertised name and `peripheralName` is the peripheral's own name.
    // `passes` tells whether the device is yielded.
    const char* name;
    std::optional<std::string> localName;
    std::optional<std::string> peripheralName;
    std::vector<std::string> nameFilters;
    std::vector<std::string> macSuffixFilters;
    bool passes;
};

class ScanFilter : public TransportTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ScanFilter, DecidesOnNamesAndMac) {
    const auto& c = GetParam();
    auto config = watchConfig("unused", 0x66);  // MAC 11:22:33:44:55:66
    config.name = c.peripheralName;
    config.advertisement.localName = c.localName;
    auto watch = radio().addPeripheral(config);

    auto options = untimed();
    options.nameFilters = c.nameFilters;
    options.macSuffixFilters = c.macSuffixFilters;
    auto scan = transport->scan(options);
    ASSERT_TRUE(waitForLog("scan started"));
    flush();  // the advertisements on the air reach the transport
    // Stopping before draining makes the loop end after the devices already delivered.
    transport->stopScan();
    std::vector<UUID> seen;
    while (auto device = scan.next()) seen.push_back(device->id);

    // A passing case yields exactly the one device. A failing case yields nothing.
    EXPECT_EQ(seen == std::vector<UUID>{watch->identifier()}, c.passes);
    EXPECT_EQ(seen.empty(), !c.passes);

    // A reported device is remembered: connecting it needs no lookup on the central.
    const auto lookups = calls(RadioCall::Kind::retrievePeripherals);
    auto session = connectAsync(deviceFor(watch)).value();
    EXPECT_EQ(calls(RadioCall::Kind::retrievePeripherals) == lookups, c.passes);
    transport->disconnect(*session.connectionToken);
}

// A device needs a non-blank name. An empty advertised name fails even when the peripheral name is
// "Band", and blank names fail. The name filter " wat " matches "Smart WATCH 7", so filters are
// trimmed and compared regardless of case, and a blank filter matches nothing. The MAC suffix
// "55:66" matches the watch's MAC and the reversed "66:55" does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanFilter,
    ::testing::Values(FilterCase{"localNameOnly", "Band", std::nullopt, {}, {}, true},
                      FilterCase{"peripheralNameOnly", std::nullopt, "Band", {}, {}, true},
                      FilterCase{"noName", std::nullopt, std::nullopt, {}, {}, false},
                      FilterCase{"emptyLocalName", "", "Band", {}, {}, false},
                      FilterCase{"blankNamesOnly", "   ", "\t", {}, {}, false},
                      FilterCase{"filterMatchesPeripheralName", "Band", "Smart WATCH 7", {" wat "}, {}, true},
                      FilterCase{"filterMatchesNoName", "Band", "Ring", {"watch"}, {}, false},
                      FilterCase{"blankFilterMatchesNothing", "Band", std::nullopt, {"  "}, {}, false},
                      FilterCase{"macSuffixPasses", "Band", std::nullopt, {}, {"55:66"}, true},
                      FilterCase{"macSuffixFails", "Band", std::nullopt, {}, {"66:55"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A discovery reported after the stream ended is logged under its advertised name ("Late") and
// remembered, but is never yielded. The connect then needs no lookup. The count is taken after the
// replay's own `retrievePeripherals` call, so that call is not counted.
TEST_F(TransportTest, ADiscoveryAfterTheRequestEndedIsRememberedButNotYielded) {
    auto watch = addWatch();
    auto scan = transport->scan(untimed());
    ASSERT_TRUE(scan.next());
    transport->stopScan();
    EXPECT_EQ(endOf(scan), std::nullopt);
    logger->clear();

    // Replay the advertisement to the transport as its current central reports it.
    asCurrentCentral([&](platform::CentralManager& central) {
        auto peripheral = central.retrievePeripherals({watch->identifier()}).front();
        transport->centralManagerDidDiscover(central, peripheral,
                                             platform::AdvertisementData{"Late", std::nullopt}, -40);
    });
    EXPECT_EQ(logger->messages(), std::vector<std::string>{"device discovered: Late"});
    const auto lookups = calls(RadioCall::Kind::retrievePeripherals);
    connectAsync(deviceFor(watch)).value();
    EXPECT_EQ(calls(RadioCall::Kind::retrievePeripherals), lookups) << "the peripheral is remembered";
}

// With no open request, `stopScan` still calls the platform's stop once more. It logs nothing and
// creates no new central.
TEST_F(TransportTest, StopWithoutARequestOnlyStopsThePlatformScan) {
    auto scan = transport->scan(untimed());
    ASSERT_TRUE(waitForLog("scan started"));
    transport->stopScan();
    EXPECT_EQ(endOf(scan), std::nullopt);
    logger->clear();
    const auto stopsBefore = calls(platform::RadioCall::Kind::stopScan);
    transport->stopScan();
    flush();
    EXPECT_EQ(calls(platform::RadioCall::Kind::stopScan), stopsBefore + 1);
    EXPECT_TRUE(logger->messages().empty());
    EXPECT_EQ(radio().centralsCreated(), 1u);
}

}  // namespace
}  // namespace qzble::test
