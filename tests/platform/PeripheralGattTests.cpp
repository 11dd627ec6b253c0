/*
 * Exercises the GATT side of the simulated Bluetooth stack: service and characteristic discovery,
 * notification subscription and delivery, and writes with and without response. GattTest connects
 * one central harness to a simulated watch in SetUp and clears the recorded delegate events, so
 * each test sees only the events its own calls cause. Calls on the peripheral are made inside
 * harness->onQueue, and results are read after flush or advance, which run the central's queue and
 * move the manual clock. Failures and delays are scripted on the SimulatedPeripheral before the
 * call they affect. TearDown fails any test in which a delegate callback was counted as arriving
 * off the central's queue.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "RadioTestFixture.hpp"
#include "qzble/platform/bluetooth/PlatformError.hpp"

namespace qzble::platform {
namespace {

using namespace std::chrono_literals;
using testing::describe;

/// A watch connected to one central, with the recorder as the peripheral's delegate.
class GattTest : public RadioTest {
  protected:
    // A failed ASSERT here ends SetUp, and every test body in the suite is then skipped rather
    // than run against a peripheral that is not connected.
    void SetUp() override {
        device = addWatch();
        harness = makeCentral();
        peripheral = harness->connect(device->identifier());
        ASSERT_EQ(peripheral->state(), PeripheralState::connected);
        // Drops the events the connection produced, so expectations on kinds() and events() start
        // from an empty record.
        harness->delegate()->clear();
    }
    // Every delegate callback in every test must have come on the central's queue; one that did
    // not makes this count nonzero and fails the test.
    void TearDown() override { EXPECT_EQ(harness->delegate()->offQueueCount(), 0u); }

    // Linear search by UUID that returns the first match. It gives nullptr both when no discovery
    // has run yet (value_or turns the empty optional into an empty list) and when the UUID is not
    // among the discovered services.
    std::shared_ptr<Service> service(const BluetoothUUID& uuid) {
        for (const auto& s : peripheral->services().value_or(std::vector<std::shared_ptr<Service>>{})) {
            if (s->uuid() == uuid) return s;
        }
        return nullptr;
    }
    // Discovers the characteristic, turns notifications on, flushes so the subscription answer is
    // delivered, then clears the record so that only later notifications and value updates are
    // seen by the caller.
    std::shared_ptr<Characteristic> subscribe(const BluetoothUUID& serviceUUID, const BluetoothUUID& uuid) {
        auto characteristic = harness->discover(peripheral, serviceUUID, uuid);
        // The lambda captures the local characteristic by reference; this holds only because flush
        // on the next line runs the lambda before subscribe returns.
        harness->onQueue([&] { peripheral->setNotifyValue(true, characteristic); });
        harness->flush();
        harness->delegate()->clear();
        return characteristic;
    }

    std::shared_ptr<SimulatedPeripheral> device;
    std::unique_ptr<testing::CentralHarness> harness;
    std::shared_ptr<Peripheral> peripheral;
};

// ---- discovery ------------------------------------------------------------------------------------

TEST_F(GattTest, ServicesAppearAsDiscoveredAndKeepTheirObjects) {
    // services() stays an empty optional until the first discovery answers, which is distinct from
    // an empty list.
    EXPECT_FALSE(peripheral->services().has_value()) << "no list before the first discovery";

    // A filter naming a UUID the watch does not offer still completes, leaving a present but empty
    // list.
    harness->onQueue([&] { peripheral->discoverServices(std::vector{BluetoothUUID("1234")}); });
    harness->flush();
    ASSERT_TRUE(peripheral->services().has_value());
    EXPECT_TRUE(peripheral->services()->empty()) << "a discovery that finds nothing still gives a list";

    // The long form "0000ff12" finds the service declared as "FF12", which the later lookup of
    // kFotaService proves.
    harness->onQueue([&] { peripheral->discoverServices(std::vector{BluetoothUUID("0000ff12")}); });
    harness->flush();
    auto fota = service(kFotaService);
    ASSERT_TRUE(fota);
    EXPECT_EQ(peripheral->services()->size(), 1u);

    // nullopt means no filter, so both services come back; the FOTA object found earlier must be
    // the same pointer, not a new one.
    harness->onQueue([&] { peripheral->discoverServices(std::nullopt); });
    harness->flush();
    ASSERT_EQ(peripheral->services()->size(), 2u);
    EXPECT_EQ(service(kFotaService), fota);
    EXPECT_TRUE(service(kUartService));

    // Each of the three discoveries, including the one that found nothing, produced exactly one
    // event and none carried an error.
    auto events = harness->delegate()->events(Kind::discoverServices);
    ASSERT_EQ(events.size(), 3u);
    for (const auto& event : events) EXPECT_FALSE(event.error);
}

// Characteristic discovery only reports what the filter names, and a second discovery keeps
// objects already handed out. The earlier notify object stays at index 0 and the newly found write
// characteristic follows it.
TEST_F(GattTest, CharacteristicsAreDiscoveredByFilterInTableOrderWithTheirProperties) {
    harness->onQueue([&] { peripheral->discoverServices(std::vector{kUartService}); });
    harness->flush();
    auto uart = service(kUartService);
    ASSERT_TRUE(uart);
    // As with services, the characteristic list is absent until its first discovery.
    EXPECT_FALSE(uart->characteristics().has_value());

    harness->onQueue([&] { peripheral->discoverCharacteristics(std::vector{kUartNotify}, uart); });
    harness->flush();
    ASSERT_EQ(uart->characteristics()->size(), 1u);
    auto notify = uart->characteristics()->front();

    harness->onQueue([&] {
        peripheral->discoverCharacteristics(std::vector{kUartWrite, kUartNotify}, uart);
    });
    harness->flush();
    auto all = *uart->characteristics();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], notify) << "known characteristics keep their objects";
    EXPECT_EQ(all[1]->uuid(), kUartWrite);
    // The properties come from the watchConfig table: kUartWrite has write and
    // writeWithoutResponse and no notify.
    EXPECT_TRUE(contains(all[1]->properties(), CharacteristicProperties::write));
    EXPECT_TRUE(contains(all[1]->properties(), CharacteristicProperties::writeWithoutResponse));
    EXPECT_FALSE(contains(all[1]->properties(), CharacteristicProperties::notify));

    auto events = harness->delegate()->events(Kind::discoverCharacteristics);
    ASSERT_EQ(events.size(), 2u);
    // The event names the service object whose characteristics were discovered, compared by
    // pointer.
    EXPECT_EQ(events[1].service, uart);
}

// One scripted failure: which discovery step fails, the reply the device gives, and the text
// describe() must give for the reported error.
struct DiscoveryFailureCase {
    const char* name;
    bool services;  // script the service discovery, else the characteristic discovery of the UART service
    SimulatedReply reply;
    const char* error;
};

class DiscoveryFailures : public GattTest, public ::testing::WithParamInterface<DiscoveryFailureCase> {};

// harness->discover returns null when either step fails, and the failing step reports exactly one
// event with the scripted error. When service discovery fails, no characteristic discovery
// follows.
TEST_P(DiscoveryFailures, ReportTheScriptedErrorAndDiscoverNothing) {
    const auto& c = GetParam();
    if (c.services) {
        device->scriptServiceDiscovery(c.reply);
    } else {
        device->scriptCharacteristicDiscovery(kUartService, c.reply);
    }
    auto found = harness->discover(peripheral, kUartService, kUartWrite);
    EXPECT_FALSE(found);
    auto kind = c.services ? Kind::discoverServices : Kind::discoverCharacteristics;
    auto events = harness->delegate()->events(kind);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(describe(events[0].error), c.error);
}

// A failure with a null error is still reported as an error, described as "The connection
// failed.". The lambda names each instance after the row's name field.
INSTANTIATE_TEST_SUITE_P(
    Scripts, DiscoveryFailures,
    ::testing::Values(DiscoveryFailureCase{"servicesWithError", true,
                                           SimulatedReply::failure(makePlatformError(kAttributeErrorDomain, 5,
                                                                                     "Insufficient auth")),
                                           "Insufficient auth"},
                      DiscoveryFailureCase{"servicesWithoutError", true, SimulatedReply::failure(nullptr),
                                           "The connection failed."},
                      DiscoveryFailureCase{
                          "characteristics", false,
                          SimulatedReply::failure(makePlatformError(kBluetoothErrorDomain, 0, "Unknown")),
                          "Unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

// success(2s) holds the answer exactly two seconds on the manual clock: nothing after 1999 ms, the
// event after one more millisecond. never() gives no answer at all, and nothing times out on its
// own even after an hour.
TEST_F(GattTest, DiscoveryThatNeverAnswersOrIsDelayedFollowsTheClock) {
    device->scriptServiceDiscovery(SimulatedReply::success(2s));
    harness->onQueue([&] { peripheral->discoverServices(std::nullopt); });
    harness->advance(1999ms);
    EXPECT_TRUE(harness->delegate()->events(Kind::discoverServices).empty());
    harness->advance(1ms);
    EXPECT_EQ(harness->delegate()->events(Kind::discoverServices).size(), 1u);

    device->scriptCharacteristicDiscovery(kUartService, SimulatedReply::never());
    harness->onQueue([&] { peripheral->discoverCharacteristics(std::nullopt, service(kUartService)); });
    harness->advance(1h);
    EXPECT_TRUE(harness->delegate()->events(Kind::discoverCharacteristics).empty());
}

// Once the link is down, discovery, subscription and writes produce no callbacks and reach the
// device with nothing. The radio still records the discovery call: the count of 2 is the one made
// by harness->discover plus the ignored one.
TEST_F(GattTest, RequestsWhileNotConnectedAreIgnored) {
    auto write = harness->discover(peripheral, kUartService, kUartWrite);
    device->disconnect(nullptr);
    harness->flush();
    harness->delegate()->clear();
    harness->onQueue([&] {
        peripheral->discoverServices(std::nullopt);
        peripheral->setNotifyValue(true, write);
        peripheral->writeValue({1, 2}, write, WriteType::withResponse);
    });
    harness->flush();
    EXPECT_TRUE(harness->delegate()->events().empty());
    EXPECT_TRUE(device->receivedWrites().empty());
    EXPECT_FALSE(peripheral->canSendWriteWithoutResponse());
    EXPECT_EQ(radio->calls(RadioCall::Kind::discoverServices).size(), 2u) << "still recorded";
}

// ---- notifications --------------------------------------------------------------------------------

struct NotifyCase {
    // A notification case: the characteristic to subscribe to, an optional scripted answer
    // (nullopt keeps the device's default), the expected error text and whether notifying ends up
    // on.
    const char* name;
    BluetoothUUID characteristic;
    std::optional<SimulatedReply> script;
    const char* error;
    bool notifying;
};

class NotifyScripts : public GattTest, public ::testing::WithParamInterface<NotifyCase> {};

// The notification state is checked on both sides: the characteristic's isNotifying and the
// device's own subscription record must agree with the case.
TEST_P(NotifyScripts, EnablingNotificationsAnswersAsScripted) {
    const auto& c = GetParam();
    if (c.script) device->scriptNotify(c.characteristic, *c.script);
    auto characteristic = harness->discover(peripheral, kUartService, c.characteristic);
    ASSERT_TRUE(characteristic);
    harness->onQueue([&] { peripheral->setNotifyValue(true, characteristic); });
    harness->flush();
    auto events = harness->delegate()->events(Kind::updateNotificationState);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].characteristic, characteristic);
    EXPECT_EQ(describe(events[0].error), c.error);
    EXPECT_EQ(characteristic->isNotifying(), c.notifying);
    EXPECT_EQ(device->isSubscribed(c.characteristic), c.notifying);
}

// "none" is what describe() gives for no error. A failure without an error leaves notifications
// off yet reports no error, and kUartWrite, which lacks the notify property, is refused as not
// supported.
INSTANTIATE_TEST_SUITE_P(
    Scripts, NotifyScripts,
    ::testing::Values(
        NotifyCase{"enabled", kUartNotify, std::nullopt, "none", true},
        NotifyCase{"error", kUartNotify,
                   SimulatedReply::failure(makePlatformError(kAttributeErrorDomain, 15, "Encryption")),
                   "Encryption", false},
        NotifyCase{"staysOffWithoutError", kUartNotify, SimulatedReply::failure(nullptr), "none", false},
        NotifyCase{"cannotNotify", kUartWrite, std::nullopt, "The request is not supported.", false}),
    [](const auto& info) { return std::string(info.param.name); });

// notify returns how many subscribed centrals it reached, so 0 before the subscription and 1
// after. The characteristic's value() holds the last value delivered, here the second
// notification.
TEST_F(GattTest, NotificationsReachOnlySubscribedCentralsWithTheValueSetOnDelivery) {
    auto notify = harness->discover(peripheral, kUartService, kUartNotify);
    EXPECT_EQ(device->notify(kUartNotify, {0xAB}), 0u) << "not subscribed yet";
    harness->onQueue([&] { peripheral->setNotifyValue(true, notify); });
    harness->flush();

    EXPECT_EQ(device->notify(kUartNotify, {0xAB, 0x00, 0x01}), 1u);
    EXPECT_EQ(device->notify(kUartNotify, {0xEA, 0x00}), 1u);
    harness->flush();
    auto updates = harness->delegate()->events(Kind::updateValue);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].value, (Bytes{0xAB, 0x00, 0x01}));
    EXPECT_EQ(updates[1].value, (Bytes{0xEA, 0x00}));
    EXPECT_EQ(notify->value(), (Bytes{0xEA, 0x00}));

    // A failed value update reaches the one subscriber as an updateValue event carrying the error,
    // while the characteristic keeps its previous value.
    EXPECT_EQ(device->failValueUpdate(kUartNotify, makePlatformError(kAttributeErrorDomain, 14, "Unlikely")),
              1u);
    harness->flush();
    updates = harness->delegate()->events(Kind::updateValue);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(describe(updates[2].error), "Unlikely");
    EXPECT_EQ(updates[2].value, (Bytes{0xEA, 0x00})) << "an error leaves the value alone";

    // After notifications are turned off, notify reaches no central.
    harness->onQueue([&] { peripheral->setNotifyValue(false, notify); });
    harness->flush();
    EXPECT_FALSE(notify->isNotifying());
    EXPECT_EQ(device->notify(kUartNotify, {1}), 0u);
}

// A notification sent before the link loss is delivered before the disconnect event; one sent
// after it reaches no central, so only the value {1} is seen.
TEST_F(GattTest, DataSentBeforeALinkLossArrivesFirstAndNothingAfterIt) {
    subscribe(kUartService, kUartNotify);
    device->notify(kUartNotify, {1});
    device->disconnect();
    EXPECT_EQ(device->notify(kUartNotify, {2}), 0u);
    harness->flush();
    EXPECT_EQ(harness->delegate()->kinds(), (std::vector{Kind::updateValue, Kind::disconnect}));
    EXPECT_EQ(harness->delegate()->values(), (std::vector<Bytes>{{1}}));
}

// A notification already queued when the central cancels is still delivered ahead of the
// disconnect. In the second half, the discovery answer scheduled a second later is never delivered
// because the cancel runs in the same queued block; subscribe has just cleared the record, so only
// the disconnect is seen.
TEST_F(GattTest, AnswersStillQueuedWhenTheCentralCancelsAreDropped) {
    subscribe(kUartService, kUartNotify);
    device->notify(kUartNotify, {1});
    harness->onQueue([&] { harness->central().cancelPeripheralConnection(peripheral); });
    // The notification was queued before the cancel ran and is delivered before it; nothing the
    // cancel overtook in the device is.
    harness->flush();
    EXPECT_EQ(harness->delegate()->kinds(), (std::vector{Kind::updateValue, Kind::disconnect}));

    auto again = harness->connect(device->identifier());
    subscribe(kUartService, kUartNotify);
    device->scriptServiceDiscovery(SimulatedReply::success(1s));
    harness->onQueue([&] {
        again->discoverServices(std::nullopt);
        harness->central().cancelPeripheralConnection(again);
    });
    harness->advance(1s);
    EXPECT_EQ(harness->delegate()->kinds(), (std::vector{Kind::disconnect}));
}

// ---- writes ---------------------------------------------------------------------------------------

TEST_F(GattTest, WritesReachTheDeviceInOrderOnTheCentralsQueue) {
    // Three writes queued in one block reach the device in the order issued, each recorded with
    // its service, characteristic, data and type.
    auto write = harness->discover(peripheral, kUartService, kUartWrite);
    std::vector<bool> onQueue;
    // The handler notes whether it runs on the central's queue; all three entries must be true.
    device->setWriteHandler([&](const SimulatedWrite&) { onQueue.push_back(harness->queue()->isCurrent()); });
    harness->onQueue([&] {
        peripheral->writeValue({1}, write, WriteType::withoutResponse);
        peripheral->writeValue({2}, write, WriteType::withoutResponse);
        peripheral->writeValue({3}, write, WriteType::withResponse);
    });
    harness->flush();
    auto writes = device->receivedWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], (SimulatedWrite{kUartService, kUartWrite, {1}, WriteType::withoutResponse, 1}));
    EXPECT_EQ(writes[1].data, Bytes{2});
    EXPECT_EQ(writes[2].type, WriteType::withResponse);
    EXPECT_EQ(onQueue, (std::vector{true, true, true}));
    auto answers = harness->delegate()->events(Kind::writeValue);
    // Only the withResponse write gets a writeValue callback; the two withoutResponse writes get
    // none.
    ASSERT_EQ(answers.size(), 1u) << "only the write with response is answered";
    EXPECT_FALSE(answers[0].error);
    EXPECT_EQ(answers[0].characteristic, write);
}

// The write handler answers each write at once with a notification of the data plus 0xFF; {0xAB,
// 0x01} comes back as {0xAB, 0x01, 0xFF}, both as the delegate's value and as the characteristic's
// value.
TEST_F(GattTest, DeviceCanAnswerAWriteWithANotification) {
    auto notify = subscribe(kUartService, kUartNotify);
    auto write = harness->discover(peripheral, kUartService, kUartWrite);
    device->setWriteHandler([&](const SimulatedWrite& w) {
        Bytes echo = w.data;
        echo.push_back(0xFF);
        device->notify(kUartNotify, echo);
    });
    harness->onQueue([&] { peripheral->writeValue({0xAB, 0x01}, write, WriteType::withoutResponse); });
    harness->flush();
    EXPECT_EQ(harness->delegate()->values(), (std::vector<Bytes>{{0xAB, 0x01, 0xFF}}));
    EXPECT_EQ(notify->value(), (Bytes{0xAB, 0x01, 0xFF}));
}

// A write-with-response case: the optional scripted answer, how long to advance the clock
// afterwards, how many writeValue answers to expect, the expected error text, and whether the
// device records the write as received.
struct WriteCase {
    const char* name;
    BluetoothUUID characteristic;
    std::optional<SimulatedReply> script;
    std::chrono::nanoseconds wait;
    std::size_t answers;
    const char* error;
    bool delivered;
};

class WriteWithResponseScripts : public GattTest, public ::testing::WithParamInterface<WriteCase> {};

// All cases write {0x01, 0x02} to a characteristic of the FOTA service.
TEST_P(WriteWithResponseScripts, AnswerAsScripted) {
    const auto& c = GetParam();
    if (c.script) device->scriptWrite(c.characteristic, *c.script);
    auto characteristic = harness->discover(peripheral, kFotaService, c.characteristic);
    ASSERT_TRUE(characteristic);
    harness->onQueue([&] { peripheral->writeValue({0x01, 0x02}, characteristic, WriteType::withResponse); });
    harness->flush();
    // With a delayed or missing answer, nothing may arrive before the clock moves.
    if (c.wait > 0ns) {
        EXPECT_TRUE(harness->delegate()->events(Kind::writeValue).empty());
        harness->advance(c.wait);
    }
    auto answers = harness->delegate()->events(Kind::writeValue);
    ASSERT_EQ(answers.size(), c.answers);
    if (c.answers) {
        EXPECT_EQ(describe(answers[0].error), c.error);
    }
    EXPECT_EQ(device->receivedWrites().size(), c.delivered ? 1u : 0u);
}

// A rejected write is answered with the error and not recorded as received. A never-answered write
// is recorded but gets no answer even after an hour, so its empty error text is never compared.
// kFotaNotify, which lacks write, is refused with "Writing is not permitted.".
INSTANTIATE_TEST_SUITE_P(
    Scripts, WriteWithResponseScripts,
    ::testing::Values(
        WriteCase{"accepted", kFotaStart, std::nullopt, 0ns, 1, "none", true},
        WriteCase{"acceptedLater", kFotaStart, SimulatedReply::success(300ms), 300ms, 1, "none", true},
        WriteCase{"rejected", kFotaStart,
                  SimulatedReply::failure(makePlatformError(kAttributeErrorDomain, 13, "Invalid length")),
                  0ns, 1, "Invalid length", false},
        WriteCase{"neverAnswered", kFotaStart, SimulatedReply::never(), 1h, 0, "", true},
        WriteCase{"notWritable", kFotaNotify, std::nullopt, 0ns, 1, "Writing is not permitted.", false}),
    [](const auto& info) { return std::string(info.param.name); });

// kFotaStart has only the write property, so a withoutResponse write to it is counted as dropped
// and no callback is made.
TEST_F(GattTest, WriteWithoutResponseToACharacteristicThatRefusesItIsLost) {
    auto start = harness->discover(peripheral, kFotaService, kFotaStart);
    harness->delegate()->clear();
    harness->onQueue([&] { peripheral->writeValue({1}, start, WriteType::withoutResponse); });
    harness->flush();
    EXPECT_TRUE(device->receivedWrites().empty());
    EXPECT_EQ(device->droppedWriteCount(), 1u);
    EXPECT_TRUE(harness->delegate()->events().empty());
}

// A buffer of two writes that drains one every 10 ms. Writes 1 and 2 fill it (canSend true, then
// false), and write 3 is dropped with canSend still false. After 10 ms, write 1 arrives, readiness
// is signalled once and canSend turns true again. After 10 more ms, write 2 arrives with no second
// signal, because the buffer was not full again.
TEST_F(GattTest, BoundedBufferLosesOverflowAndSignalsReadinessOnceItDrains) {
    device->setWriteWithoutResponseBuffer(2, 10ms);
    auto data = harness->discover(peripheral, kFotaService, kFotaData);
    harness->delegate()->clear();
    EXPECT_TRUE(peripheral->canSendWriteWithoutResponse());
    std::vector<bool> canSend;
    harness->onQueue([&] {
        for (std::uint8_t i = 1; i <= 3; ++i) {
            peripheral->writeValue({i}, data, WriteType::withoutResponse);
            canSend.push_back(peripheral->canSendWriteWithoutResponse());
        }
    });
    // This is checked with no flush in between, so it relies on onQueue having run the block by
    // the time it returns.
    EXPECT_EQ(canSend, (std::vector{true, false, false}));
    EXPECT_EQ(device->droppedWriteCount(), 1u);
    harness->flush();
    EXPECT_TRUE(device->receivedWrites().empty()) << "buffered writes wait for the clock";

    harness->advance(10ms);
    ASSERT_EQ(device->receivedWrites().size(), 1u);
    EXPECT_EQ(device->receivedWrites()[0].data, Bytes{1});
    EXPECT_EQ(harness->delegate()->kinds(), (std::vector{Kind::readyToSendWriteWithoutResponse}));
    EXPECT_TRUE(peripheral->canSendWriteWithoutResponse());

    harness->advance(10ms);
    ASSERT_EQ(device->receivedWrites().size(), 2u);
    EXPECT_EQ(device->receivedWrites()[1].data, Bytes{2});
    EXPECT_EQ(harness->delegate()->events().size(), 1u) << "readiness is told once per full buffer";
}

// Writes still in the buffer when the link drops are discarded; a full second later none has
// reached the device.
TEST_F(GattTest, BufferedWritesDieWithTheLink) {
    device->setWriteWithoutResponseBuffer(4, 10ms);
    auto data = harness->discover(peripheral, kFotaService, kFotaData);
    harness->onQueue([&] {
        peripheral->writeValue({1}, data, WriteType::withoutResponse);
        peripheral->writeValue({2}, data, WriteType::withoutResponse);
    });
    device->disconnect();
    harness->advance(1s);
    EXPECT_TRUE(device->receivedWrites().empty());
}

// Two threads notify 50 values each, tagged 0x01 or 0x02 in byte 0 and numbered in byte 1. All 100
// must arrive; the two senders may interleave, but each sender's numbers must come in order.
TEST_F(GattTest, DeviceCallsFromOtherThreadsAreDeliveredOnTheQueue) {
    subscribe(kUartService, kUartNotify);
    std::thread a([&] {
        for (std::uint8_t i = 0; i < 50; ++i) device->notify(kUartNotify, {0x01, i});
    });
    std::thread b([&] {
        for (std::uint8_t i = 0; i < 50; ++i) device->notify(kUartNotify, {0x02, i});
    });
    a.join();
    b.join();
    harness->flush();
    auto values = harness->delegate()->values();
    ASSERT_EQ(values.size(), 100u);
    std::uint8_t nextA = 0, nextB = 0;
    for (const auto& v : values) {
        // Byte 0 picks the sender, and byte 1 must equal that sender's next expected number, which
        // is then incremented.
        EXPECT_EQ(v[1], v[0] == 0x01 ? nextA++ : nextB++) << "each sender's order is kept";
    }
}

}  // namespace
}  // namespace qzble::platform
