/*
 * Exercises the central manager of the simulated radio through the RadioTest fixture. The tests
 * cover power states, scanning, retrieval, connect replies, cancels, device-side disconnects,
 * central teardown, delegate lifetime, and isolation between two radios. Each test makes centrals
 * with makeCentral and runs requests on the central's queue with onQueue, which finishes before
 * returning, since results it assigns are read right after. flush delivers the pending callbacks
 * and advance moves time forward so that scripted delays can expire. Checks are made on the
 * delegate's recorded events and on the requests the radio logs by kind.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "RadioTestFixture.hpp"
#include "qzble/platform/bluetooth/PlatformError.hpp"

namespace qzble::platform {
namespace {

using namespace std::chrono_literals;
using testing::describe;

// ---- power state ----------------------------------------------------------------------------------

TEST_F(RadioTest, NewCentralStartsUnknownAndHearsTheRadiosStateOnItsQueue) {
    // The radio starts in unknown here, so the first central has no state to report yet.
    radio->setPowerState(ManagerState::unknown);
    auto first = makeCentral();
    EXPECT_EQ(first->central().state(), ManagerState::unknown);
    // events() without a kind returns everything recorded; it must be empty because unknown
    // produces no updateState.
    EXPECT_TRUE(first->delegate()->events().empty()) << "nothing to report while the radio is unknown";

    radio->setPowerState(ManagerState::poweredOn);
    auto second = makeCentral();
    // Once the first central is flushed, each central must have heard exactly one poweredOn, and
    // none of its callbacks may have arrived off the delegate's queue.
    first->flush();
    for (auto* harness : {first.get(), second.get()}) {
        auto updates = harness->delegate()->events(Kind::updateState);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0].state, ManagerState::poweredOn);
        EXPECT_EQ(harness->central().state(), ManagerState::poweredOn);
        EXPECT_EQ(harness->delegate()->offQueueCount(), 0u);
    }
}

TEST_F(RadioTest, EveryCentralHearsEveryStateChangeIncludingRepeats) {
    auto a = makeCentral();
    auto b = makeCentral();
    for (auto state : {ManagerState::resetting, ManagerState::poweredOn, ManagerState::poweredOn,
                       ManagerState::unauthorized, ManagerState::poweredOff, static_cast<ManagerState>(9)}) {
        radio->setPowerState(state);
    }
    for (auto* harness : {a.get(), b.get()}) {
        harness->flush();
        std::vector<ManagerState> heard;
        for (const auto& event : harness->delegate()->events(Kind::updateState)) heard.push_back(event.state);
        // The list opens with the poweredOn each central heard when it was made. It then holds
        // every later set in order, including the repeated poweredOn and the unnamed 9.
        EXPECT_EQ(heard,
                  (std::vector{ManagerState::poweredOn, ManagerState::resetting, ManagerState::poweredOn,
                               ManagerState::poweredOn, ManagerState::unauthorized, ManagerState::poweredOff,
                               static_cast<ManagerState>(9)}));
    }
}

TEST_F(RadioTest, LeavingPoweredOnDropsLinksAndScansSilently) {
    auto device = addWatch();
    auto harness = makeCentral();
    auto peripheral = harness->connect(device->identifier());
    harness->onQueue([&] { harness->central().scanForPeripherals(false); });
    harness->flush();
    ASSERT_EQ(peripheral->state(), PeripheralState::connected);
    harness->delegate()->clear();

    radio->setPowerState(ManagerState::poweredOff);
    // The device side drops its link as soon as power leaves poweredOn, before any flush.
    EXPECT_EQ(device->connectionCount(), 0u) << "the device loses the link at once";
    harness->flush();
    // Only the state change is reported. Even so, the peripheral is disconnected, scanning has
    // stopped and its discovered services are gone.
    EXPECT_EQ(harness->delegate()->kinds(), std::vector{Kind::updateState}) << "no disconnect callback";
    EXPECT_EQ(peripheral->state(), PeripheralState::disconnected);
    EXPECT_FALSE(harness->central().isScanning());
    EXPECT_FALSE(peripheral->services().has_value());

    // Requests while off are ignored, and work again once power is back.
    harness->onQueue([&] { harness->central().connect(peripheral, std::nullopt); });
    // A connect issued while powered off is ignored. Once the poweredOn update has been flushed,
    // the same request connects.
    harness->flush();
    EXPECT_EQ(peripheral->state(), PeripheralState::disconnected);
    radio->setPowerState(ManagerState::poweredOn);
    harness->flush();
    harness->onQueue([&] { harness->central().connect(peripheral, std::nullopt); });
    harness->flush();
    EXPECT_EQ(peripheral->state(), PeripheralState::connected);
}

// ---- scanning and retrieval -----------------------------------------------------------------------

TEST_F(RadioTest, ScanReportsAdvertisingDevicesOncePerScanUnlessDuplicatesAreAllowed) {
    auto watch = addWatch("Watch");
    auto config = watchConfig("Silent");
    // This device exists but does not advertise, so the first scan must not discover it.
    config.advertising = false;
    auto silent = radio->addPeripheral(config);
    auto harness = makeCentral();

    harness->onQueue([&] { harness->central().scanForPeripherals(false); });
    harness->flush();
    auto found = harness->delegate()->events(Kind::discover);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].peripheral->identifier(), watch->identifier());
    EXPECT_EQ(found[0].peripheral->name(), "Watch");
    EXPECT_EQ(found[0].advertisement.localName, "Watch");
    EXPECT_EQ(found[0].advertisement.manufacturerData,
              (Bytes{0xFF, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    EXPECT_EQ(found[0].rssi, -42);

    watch->advertise();
    harness->flush();
    // Without duplicates allowed, a second advertisement from a device already reported is not
    // reported again.
    EXPECT_EQ(harness->delegate()->events(Kind::discover).size(), 1u) << "no duplicates";

    silent->setAdvertising(true);  // resuming advertises once
    harness->onQueue([&] { harness->central().scanForPeripherals(true); });
    harness->flush();
    watch->advertise();
    watch->advertise();
    harness->flush();
    found = harness->delegate()->events(Kind::discover);
    // The six discoveries are the watch, the silent device once it resumes, and four more from the
    // duplicates-allowed scan, including the watch's two repeat advertisements.
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found[1].peripheral->identifier(), silent->identifier());
    // A central keeps one peripheral object per device, so the first and last discoveries share a
    // pointer.
    EXPECT_EQ(found[5].peripheral, found[0].peripheral) << "one peripheral object per device and central";

    // onQueue has stopped the scan before this advertisement is sent, so the count stays at six.
    harness->onQueue([&] { harness->central().stopScan(); });
    watch->advertise();
    harness->flush();
    EXPECT_EQ(harness->delegate()->events(Kind::discover).size(), 6u);

    auto scans = radio->calls(RadioCall::Kind::scanForPeripherals);
    // The radio logs each scan request with its allowDuplicates flag: two scan requests and one
    // stop.
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_FALSE(scans[0].allowDuplicates);
    EXPECT_TRUE(scans[1].allowDuplicates);
    EXPECT_EQ(radio->calls(RadioCall::Kind::stopScan).size(), 1u);
}

TEST_F(RadioTest, DeviceAddedDuringAScanIsDiscoveredAndAScanWhileOffDoesNothing) {
    auto harness = makeCentral();
    harness->onQueue([&] { harness->central().scanForPeripherals(false); });
    // A device added after the scan has started is still discovered by it.
    auto watch = addWatch();
    harness->flush();
    EXPECT_EQ(harness->delegate()->events(Kind::discover).size(), 1u);

    radio->setPowerState(ManagerState::poweredOff);
    harness->flush();
    // A scan requested while powered off does nothing: isScanning stays false and the
    // advertisement goes unreported.
    harness->onQueue([&] { harness->central().scanForPeripherals(false); });
    watch->advertise();
    harness->flush();
    EXPECT_FALSE(harness->central().isScanning());
    EXPECT_EQ(harness->delegate()->events(Kind::discover).size(), 1u);
}

TEST_F(RadioTest, RetrieveReturnsKnownDevicesInOrderAndEachCentralHasItsOwnObjects) {
    auto a = addWatch("A");
    auto b = addWatch("B");
    auto first = makeCentral();
    auto second = makeCentral();
    std::vector<std::shared_ptr<Peripheral>> fromFirst, again, fromSecond;
    first->onQueue([&] {
        // The random UUID matches no device and is skipped. The results follow the request order,
        // b before a, not the order the devices were added.
        fromFirst = first->central().retrievePeripherals({b->identifier(), UUID::random(), a->identifier()});
        again = first->central().retrievePeripherals({a->identifier()});
    });
    second->onQueue([&] { fromSecond = second->central().retrievePeripherals({a->identifier()}); });
    ASSERT_EQ(fromFirst.size(), 2u);
    EXPECT_EQ(fromFirst[0]->identifier(), b->identifier());
    EXPECT_EQ(fromFirst[1]->identifier(), a->identifier());
    // Retrieving the same device again gives the same object on the first central, while the
    // second central gets an object of its own.
    EXPECT_EQ(again[0], fromFirst[1]);
    ASSERT_EQ(fromSecond.size(), 1u);
    EXPECT_NE(fromSecond[0], fromFirst[1]);

    radio->removePeripheral(a->identifier());
    first->onQueue([&] { again = first->central().retrievePeripherals({a->identifier()}); });
    // Once removePeripheral has run, retrieving that identifier returns nothing.
    EXPECT_TRUE(again.empty()) << "a device taken off the air is no longer known";
}

// ---- connecting -----------------------------------------------------------------------------------

struct ConnectCase {
    const char* name;
    // The reply is scripted on the device before the central connects.
    SimulatedReply reply;
    std::chrono::nanoseconds before;  // advanced first: nothing may be heard yet
    std::chrono::nanoseconds after;   // then the answer arrives
    Kind expected;
    // This is the describe() text of the answer's error, where "none" means the answer carries no
    // error.
    const char* error;
    PeripheralState finalState;
};

class ConnectScripts : public RadioTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectScripts, ConnectAnswersAsScripted) {
    const auto& c = GetParam();
    auto device = addWatch();
    device->scriptConnect(c.reply);
    auto harness = makeCentral();
    auto peripheral = harness->connect(device->identifier());
    ASSERT_TRUE(peripheral);
    harness->advance(c.before);
    // Only a scripted delay leaves room for the middle check: the peripheral is still connecting
    // and no answer has been heard.
    if (c.before > 0ns) {
        EXPECT_EQ(peripheral->state(), PeripheralState::connecting);
        EXPECT_TRUE(harness->delegate()->events(c.expected).empty());
    }
    harness->advance(c.after);
    auto events = harness->delegate()->events();
    // Two events are recorded: the updateState heard when the central was made, then the connect
    // answer.
    ASSERT_EQ(events.size(), 2u);  // the first state, then the answer
    EXPECT_EQ(events[1].kind, c.expected);
    EXPECT_EQ(events[1].peripheral, peripheral);
    EXPECT_EQ(describe(events[1].error), c.error);
    EXPECT_EQ(peripheral->state(), c.finalState);
    // The device counts a link only when the connect succeeded.
    EXPECT_EQ(device->connectionCount(), c.finalState == PeripheralState::connected ? 1u : 0u);
}

// The delayed case splits its scripted 3s into 2999ms with nothing heard and 1ms for the answer.
// The late failure splits its 2s into 1s and 1s. A failure ends disconnected whether or not it
// carries an error.
INSTANTIATE_TEST_SUITE_P(
    Replies, ConnectScripts,
    ::testing::Values(
        ConnectCase{"immediate", SimulatedReply::success(), 0ns, 0ns, Kind::connect, "none",
                    PeripheralState::connected},
        ConnectCase{"delayed", SimulatedReply::success(3s), 2999ms, 1ms, Kind::connect, "none",
                    PeripheralState::connected},
        ConnectCase{"failsWithError",
                    SimulatedReply::failure(makePlatformError(kBluetoothErrorDomain, 14, "Peer removed")),
                    0ns, 0ns, Kind::failToConnect, "Peer removed", PeripheralState::disconnected},
        ConnectCase{"failsLaterWithoutError", SimulatedReply::failure(nullptr, 2s), 1s, 1s,
                    Kind::failToConnect, "none", PeripheralState::disconnected}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RadioTest, ConnectRecordsItsOptionsAsGiven) {
    auto device = addWatch();
    auto harness = makeCentral();
    harness->onQueue([&] {
        auto peripheral = harness->central().retrievePeripherals({device->identifier()}).front();
        harness->central().connect(peripheral, ConnectPeripheralOptions{.enableTransportBridging = true});
        // The cancel between the two connects lets the second connect be logged as a separate
        // request, with no options.
        harness->central().cancelPeripheralConnection(peripheral);
        harness->central().connect(peripheral, std::nullopt);
    });
    auto connects = radio->calls(RadioCall::Kind::connect);
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[0].connectOptions, ConnectPeripheralOptions{true});
    EXPECT_FALSE(connects[1].connectOptions.has_value());
    EXPECT_EQ(connects[0].peripheral, device->identifier());
    // The central field is expected to be 1 for the only central made on this radio.
    EXPECT_EQ(connects[0].central, 1u);
}

TEST_F(RadioTest, ConnectThatNeverAnswersStaysPendingUntilCancelled) {
    auto device = addWatch();
    device->scriptConnect(SimulatedReply::never());
    auto harness = makeCentral();
    auto peripheral = harness->connect(device->identifier());
    // A reply scripted as never keeps the peripheral connecting even after an hour.
    harness->advance(1h);
    EXPECT_EQ(peripheral->state(), PeripheralState::connecting);

    harness->onQueue([&] { harness->central().cancelPeripheralConnection(peripheral); });
    harness->flush();
    // Cancelling the pending connect is answered by one disconnect with no error, and no connect
    // is ever reported.
    auto ends = harness->delegate()->events(Kind::disconnect);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].error);
    EXPECT_EQ(peripheral->state(), PeripheralState::disconnected);
    EXPECT_TRUE(harness->delegate()->events(Kind::connect).empty());
}

TEST_F(RadioTest, ConnectToADeviceOffTheAirNeverCompletes) {
    auto device = addWatch();
    auto harness = makeCentral();
    std::shared_ptr<Peripheral> peripheral;
    harness->onQueue(
        [&] { peripheral = harness->central().retrievePeripherals({device->identifier()}).front(); });
    // The device is removed after retrieval but before the connect, so the connect stays pending
    // with no answer.
    radio->removePeripheral(device->identifier());
    harness->onQueue([&] { harness->central().connect(peripheral, std::nullopt); });
    harness->advance(1h);
    EXPECT_EQ(peripheral->state(), PeripheralState::connecting);
    EXPECT_TRUE(harness->delegate()->events(Kind::connect).empty());
}

// ---- ending links ---------------------------------------------------------------------------------

TEST_F(RadioTest, CancelDisconnectsAfterTheScriptedDelay) {
    auto device = addWatch();
    // The cancel reply takes 500ms. Until it ends, the peripheral is disconnecting, although the
    // device has already dropped the link.
    device->scriptCancel(SimulatedReply::success(500ms));
    auto harness = makeCentral();
    auto peripheral = harness->connect(device->identifier());
    harness->onQueue([&] { harness->central().cancelPeripheralConnection(peripheral); });
    harness->flush();
    EXPECT_EQ(peripheral->state(), PeripheralState::disconnecting);
    EXPECT_EQ(device->connectionCount(), 0u);
    EXPECT_TRUE(harness->delegate()->events(Kind::disconnect).empty());

    harness->onQueue(
        [&] { harness->central().cancelPeripheralConnection(peripheral); });  // repeated: no second report
    harness->advance(500ms);
    auto ends = harness->delegate()->events(Kind::disconnect);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].error);
    EXPECT_EQ(peripheral->state(), PeripheralState::disconnected);
}

TEST_F(RadioTest, CancelThatNeverDrainsLeavesThePeripheralDisconnecting) {
    auto device = addWatch();
    // With a cancel scripted as never, the peripheral stays disconnecting indefinitely even though
    // the device counts no link.
    device->scriptCancel(SimulatedReply::never());
    auto harness = makeCentral();
    auto peripheral = harness->connect(device->identifier());
    harness->onQueue([&] { harness->central().cancelPeripheralConnection(peripheral); });
    harness->advance(24h);
    EXPECT_EQ(peripheral->state(), PeripheralState::disconnecting);
    EXPECT_TRUE(harness->delegate()->events(Kind::disconnect).empty());
    EXPECT_EQ(device->connectionCount(), 0u);

    // A fresh central (a new epoch) can still reach the device.
    auto fresh = makeCentral();
    // The new central gets a different peripheral object, and it connects.
    auto again = fresh->connect(device->identifier());
    EXPECT_NE(again, peripheral);
    EXPECT_EQ(again->state(), PeripheralState::connected);
}

TEST_F(RadioTest, DeviceSideDisconnectReportsItsErrorOnce) {
    auto device = addWatch();
    auto harness = makeCentral();
    auto peripheral = harness->connect(device->identifier());
    harness->discover(peripheral, kUartService, kUartNotify);
    ASSERT_TRUE(peripheral->services().has_value());

    device->disconnect();
    EXPECT_EQ(device->connectionCount(), 0u);
    // The central asks to cancel before it heard of the loss: the loss is still the one answer.
    harness->onQueue([&] { harness->central().cancelPeripheralConnection(peripheral); });
    harness->flush();
    auto ends = harness->delegate()->events(Kind::disconnect);
    ASSERT_EQ(ends.size(), 1u);
    auto error = platformErrorOf(ends[0].error);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain(), kBluetoothErrorDomain);
    // A device-side loss is reported in the Bluetooth domain with code 7.
    EXPECT_EQ(error->code(), 7);
    EXPECT_EQ(peripheral->state(), PeripheralState::disconnected);
    EXPECT_FALSE(peripheral->services().has_value()) << "services belong to the link";

    harness->connect(device->identifier());
    // Passing nullptr ends the link without an error, so the second disconnect event carries none.
    device->disconnect(nullptr);
    harness->flush();
    ends = harness->delegate()->events(Kind::disconnect);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_FALSE(ends[1].error);
}

TEST_F(RadioTest, RemovingADeviceEndsItsLinksWithATimeout) {
    auto device = addWatch();
    auto harness = makeCentral();
    harness->connect(device->identifier());
    radio->removePeripheral(device->identifier());
    harness->flush();
    auto ends = harness->delegate()->events(Kind::disconnect);
    ASSERT_EQ(ends.size(), 1u);
    // Removal reports code 6 instead of the device-side 7. Afterwards the device is absent and a
    // notify reaches no link.
    EXPECT_EQ(platformErrorOf(ends[0].error)->code(), 6);
    EXPECT_FALSE(device->isPresent());
    EXPECT_EQ(device->notify(kUartNotify, {1}), 0u);
}

TEST_F(RadioTest, DestroyedCentralTakesItsLinksAndLeavesInertPeripherals) {
    auto device = addWatch();
    auto harness = makeCentral();
    auto peripheral = harness->connect(device->identifier());
    ASSERT_EQ(device->connectionCount(), 1u);
    harness->flush();
    // Resetting the harness's central pointer destroys the central. The radio then has no live
    // central but still counts one created, the device's link ends, and the peripheral is
    // disconnected.
    harness->centralPointer().reset();
    EXPECT_EQ(radio->liveCentralCount(), 0u);
    EXPECT_EQ(radio->centralsCreated(), 1u);
    EXPECT_EQ(device->connectionCount(), 0u);
    EXPECT_EQ(peripheral->state(), PeripheralState::disconnected);
    // A request on a peripheral whose central is gone produces no callback.
    harness->onQueue([&] { peripheral->discoverServices(std::nullopt); });
    harness->flush();
    EXPECT_TRUE(harness->delegate()->events(Kind::discoverServices).empty());
}

TEST_F(RadioTest, CallbacksStopWhenTheDelegateIsGoneOrCleared) {
    auto device = addWatch();
    auto queue = async::SerialQueue::make("test.bare");
    auto delegate = std::make_shared<testing::RecordingBluetoothDelegate>(queue);
    auto central = radio->makeCentralManager(delegate, queue);
    // A sync with an empty block waits until the queue has run the work posted before it, here the
    // initial state update.
    queue->sync([] {});
    EXPECT_EQ(central->delegate(), delegate);
    // After the delegate is cleared, the connect below produces no callback, so only the earlier
    // updateState stays recorded.
    queue->sync([&] { central->setDelegate({}); });
    EXPECT_EQ(central->delegate(), nullptr);
    queue->sync([&] {
        central->connect(central->retrievePeripherals({device->identifier()}).front(), std::nullopt);
    });
    queue->sync([] {});
    EXPECT_EQ(delegate->kinds(), std::vector{Kind::updateState});

    auto gone = std::make_shared<testing::RecordingBluetoothDelegate>(queue);
    central->setDelegate(gone);
    // The only reference held here is released while the delegate is set; the power change must
    // still take effect on the central.
    gone.reset();
    radio->setPowerState(ManagerState::poweredOff);  // nobody listens: nothing breaks
    queue->sync([] {});
    EXPECT_EQ(central->state(), ManagerState::poweredOff);
}

// Each host (each test) brings its own radio: nothing is shared through the process.
TEST_F(RadioTest, TwoRadiosKeepTheirDevicesCentralsAndPowerApart) {
    // This radio starts powered off. Devices, centrals and power changes on one radio must not
    // reach the other.
    auto otherRadio = SimulatedRadio::make(ManagerState::poweredOff);
    auto watch = addWatch();
    auto here = makeCentral();
    // This harness is built directly on otherRadio.
    auto there = std::make_unique<testing::CentralHarness>(otherRadio);
    here->flush();
    there->flush();
    EXPECT_EQ(here->central().state(), ManagerState::poweredOn);
    EXPECT_EQ(there->central().state(), ManagerState::poweredOff);

    otherRadio->setPowerState(ManagerState::poweredOn);
    std::vector<std::shared_ptr<Peripheral>> retrievedThere;
    there->onQueue([&] {
        retrievedThere = there->central().retrievePeripherals({watch->identifier()});
        there->central().scanForPeripherals(true);
    });
    here->onQueue([&] { here->central().scanForPeripherals(true); });
    watch->advertise();
    here->flush();
    there->flush();
    // The watch exists only on the fixture's radio, so the other radio retrieves and discovers
    // nothing.
    EXPECT_TRUE(retrievedThere.empty());
    EXPECT_TRUE(there->delegate()->events(Kind::discover).empty());
    EXPECT_FALSE(here->delegate()->events(Kind::discover).empty());
    EXPECT_EQ(otherRadio->peripheral(watch->identifier()), nullptr);

    radio->setPowerState(ManagerState::poweredOff);
    here->flush();
    there->flush();
    // Powering off the fixture's radio leaves the other radio's central powered on and still
    // scanning.
    EXPECT_EQ(there->central().state(), ManagerState::poweredOn);
    EXPECT_TRUE(there->central().isScanning());
    EXPECT_EQ(radio->centralsCreated(), 1u);
    EXPECT_EQ(otherRadio->centralsCreated(), 1u);
    // Each radio counts only its own centrals and scan requests.
    EXPECT_EQ(otherRadio->calls(RadioCall::Kind::scanForPeripherals).size(), 1u);
}

}  // namespace
}  // namespace qzble::platform
