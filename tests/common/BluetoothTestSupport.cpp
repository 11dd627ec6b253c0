/*
 * Implements the Bluetooth test doubles: a delegate that turns each central and peripheral
 * callback into a BluetoothEvent, and a harness that owns a central on a simulated radio. Each
 * callback builds its event and passes it to record, which notes whether it ran on the central's
 * serial queue and appends under a mutex. This lets the reader methods run on the test thread
 * while callbacks arrive. The harness issues platform calls on that queue through onQueue and then
 * flushes, so connect and discover read state only after the scheduled callbacks have run and been
 * recorded.
 */
#include "BluetoothTestSupport.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

#include "qzble/platform/bluetooth/PlatformError.hpp"

namespace qzble::testing {

using platform::AdvertisementData;
using platform::CentralManager;
using platform::Characteristic;
using platform::Peripheral;
using platform::Service;
using Kind = BluetoothEvent::Kind;

std::ostream& operator<<(std::ostream& out, Kind kind) {
    // Names are listed in Kind's enumerator order, because the enum's integer value indexes this
    // array. Adding or reordering a Kind needs the same change here.
    static const char* const kNames[] = {"updateState",
                                         "discover",
                                         "connect",
                                         "failToConnect",
                                         "disconnect",
                                         "discoverServices",
                                         "discoverCharacteristics",
                                         "updateNotificationState",
                                         "updateValue",
                                         "writeValue",
                                         "readyToSendWriteWithoutResponse"};
    return out << kNames[static_cast<int>(kind)];
}

void RecordingBluetoothDelegate::record(BluetoothEvent event) {
    // Whether the callback runs on the central's queue is read before locking. Any callback from
    // another thread increments offQueue_, which the harness destructor expects to be zero.
    const bool onQueue = queue_->isCurrent();
    std::lock_guard lock(mutex_);
    if (!onQueue) ++offQueue_;
    events_.push_back(std::move(event));
}

void RecordingBluetoothDelegate::centralManagerDidUpdateState(CentralManager& central) {
    BluetoothEvent event;
    event.kind = Kind::updateState;
    event.state = central.state();
    record(std::move(event));
}

void RecordingBluetoothDelegate::centralManagerDidDiscover(CentralManager&,
                                                           const std::shared_ptr<Peripheral>& peripheral,
                                                           const AdvertisementData& advertisementData,
                                                           std::int64_t rssi) {
    BluetoothEvent event;
    event.kind = Kind::discover;
    event.peripheral = peripheral;
    event.advertisement = advertisementData;
    event.rssi = rssi;
    record(std::move(event));
}

void RecordingBluetoothDelegate::centralManagerDidConnect(CentralManager&,
                                                          const std::shared_ptr<Peripheral>& peripheral) {
    BluetoothEvent event;
    event.kind = Kind::connect;
    event.peripheral = peripheral;
    record(std::move(event));
}

void RecordingBluetoothDelegate::centralManagerDidFailToConnect(CentralManager&,
                                                                const std::shared_ptr<Peripheral>& peripheral,
                                                                std::exception_ptr error) {
    BluetoothEvent event;
    event.kind = Kind::failToConnect;
    event.peripheral = peripheral;
    event.error = error;
    record(std::move(event));
}

void RecordingBluetoothDelegate::centralManagerDidDisconnectPeripheral(
    CentralManager&, const std::shared_ptr<Peripheral>& peripheral, std::exception_ptr error) {
    BluetoothEvent event;
    event.kind = Kind::disconnect;
    event.peripheral = peripheral;
    event.error = error;
    record(std::move(event));
}

void RecordingBluetoothDelegate::peripheralDidDiscoverServices(Peripheral&, std::exception_ptr error) {
    BluetoothEvent event;
    event.kind = Kind::discoverServices;
    event.error = error;
    record(std::move(event));
}

void RecordingBluetoothDelegate::peripheralDidDiscoverCharacteristics(Peripheral&,
                                                                      const std::shared_ptr<Service>& service,
                                                                      std::exception_ptr error) {
    BluetoothEvent event;
    event.kind = Kind::discoverCharacteristics;
    event.service = service;
    event.error = error;
    record(std::move(event));
}

void RecordingBluetoothDelegate::peripheralDidUpdateNotificationState(
    Peripheral&, const std::shared_ptr<Characteristic>& characteristic, std::exception_ptr error) {
    BluetoothEvent event;
    event.kind = Kind::updateNotificationState;
    event.characteristic = characteristic;
    event.error = error;
    record(std::move(event));
}

void RecordingBluetoothDelegate::peripheralDidUpdateValue(
    Peripheral&, const std::shared_ptr<Characteristic>& characteristic, std::exception_ptr error) {
    BluetoothEvent event;
    event.kind = Kind::updateValue;
    event.characteristic = characteristic;
    // Copies the characteristic's value at delivery, because the characteristic may hold a later
    // value by the time the test reads events.
    event.value = characteristic->value();
    event.error = error;
    record(std::move(event));
}

void RecordingBluetoothDelegate::peripheralDidWriteValue(
    Peripheral&, const std::shared_ptr<Characteristic>& characteristic, std::exception_ptr error) {
    BluetoothEvent event;
    event.kind = Kind::writeValue;
    event.characteristic = characteristic;
    event.error = error;
    record(std::move(event));
}

void RecordingBluetoothDelegate::peripheralIsReadyToSendWriteWithoutResponse(Peripheral&) {
    BluetoothEvent event;
    event.kind = Kind::readyToSendWriteWithoutResponse;
    record(std::move(event));
}

std::vector<BluetoothEvent> RecordingBluetoothDelegate::events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers iterate without holding the lock while new events are appended.
    return events_;
}

std::vector<BluetoothEvent> RecordingBluetoothDelegate::events(Kind kind) const {
    std::lock_guard lock(mutex_);
    std::vector<BluetoothEvent> selected;
    for (const auto& event : events_) {
        if (event.kind == kind) selected.push_back(event);
    }
    return selected;
}

std::vector<Kind> RecordingBluetoothDelegate::kinds() const {
    std::lock_guard lock(mutex_);
    std::vector<Kind> kinds;
    for (const auto& event : events_) kinds.push_back(event.kind);
    return kinds;
}

std::vector<Bytes> RecordingBluetoothDelegate::values() const {
    std::lock_guard lock(mutex_);
    std::vector<Bytes> values;
    for (const auto& event : events_) {
        // Only successful updateValue events that captured a value count. Failed notifications are
        // skipped.
        if (event.kind == Kind::updateValue && !event.error && event.value) values.push_back(*event.value);
    }
    return values;
}

void RecordingBluetoothDelegate::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::size_t RecordingBluetoothDelegate::offQueueCount() const {
    std::lock_guard lock(mutex_);
    return offQueue_;
}

// Members initialise in declaration order: the queue before the delegate that checks it, and the
// delegate before the central that reports to it.
CentralHarness::CentralHarness(std::shared_ptr<platform::SimulatedRadio> radio)
    : radio_(std::move(radio)),
      queue_(async::SerialQueue::make("test.central")),
      delegate_(std::make_shared<RecordingBluetoothDelegate>(queue_)),
      central_(radio_->makeCentralManager(delegate_, queue_)) {
    // Flushes so that whatever the new central queues at creation is recorded before the test
    // starts.
    flush();
}

// Drains the queue before dropping the central so late callbacks are still counted, then asserts
// that none arrived off the queue.
CentralHarness::~CentralHarness() {
    flush();
    central_.reset();
    EXPECT_EQ(delegate_->offQueueCount(), 0u) << "every callback arrives on the central's queue";
}

void CentralHarness::onQueue(const std::function<void()>& job) {
    queue_->sync(job);
}

// Eight rounds bound the depth of job chains this drains. A chain longer than that may still be
// pending when flush returns.
void CentralHarness::flush() {
    // Each round waits for everything queued before it; a few rounds cover the jobs those queue.
    for (int round = 0; round < 8; ++round) queue_->sync([] {});
}

void CentralHarness::advance(std::chrono::nanoseconds by) {
    // Works only while a ManualClock is the current clock. With any other clock it throws
    // logic_error rather than waiting in real time.
    auto manual = std::dynamic_pointer_cast<async::ManualClock>(async::currentClock());
    if (!manual) throw std::logic_error("CentralHarness::advance needs a manual clock");
    manual->advance(by);
    flush();
}

// Returns null when the central cannot retrieve the identifier. The delegate is set before connect
// so the connection's peripheral callbacks reach the recorder.
std::shared_ptr<Peripheral> CentralHarness::connect(const UUID& identifier) {
    std::shared_ptr<Peripheral> peripheral;
    onQueue([&] {
        auto found = central_->retrievePeripherals({identifier});
        if (found.empty()) return;
        peripheral = found.front();
        peripheral->setDelegate(delegate_);
        central_->connect(peripheral, std::nullopt);
    });
    flush();
    return peripheral;
}

// Services and characteristics are read off the queue after each flush, which relies on flush
// having run the discovery callbacks. It returns null when either the service or the
// characteristic is not found.
std::shared_ptr<Characteristic> CentralHarness::discover(const std::shared_ptr<Peripheral>& peripheral,
                                                         const platform::BluetoothUUID& service,
                                                         const platform::BluetoothUUID& uuid) {
    onQueue([&] { peripheral->discoverServices(std::vector{service}); });
    flush();
    std::shared_ptr<Service> found;
    for (const auto& candidate : peripheral->services().value_or(std::vector<std::shared_ptr<Service>>{})) {
        // If several services share the uuid, the last one found wins.
        if (candidate->uuid() == service) found = candidate;
    }
    if (!found) return nullptr;
    // Passing nullopt asks for every characteristic of the found service.
    onQueue([&] { peripheral->discoverCharacteristics(std::nullopt, found); });
    flush();
    for (const auto& candidate :
         found->characteristics().value_or(std::vector<std::shared_ptr<Characteristic>>{})) {
        if (candidate->uuid() == uuid) return candidate;
    }
    return nullptr;
}

// A null exception_ptr means no error and yields "none". Otherwise the platform's description of
// the error is returned.
std::string describe(const std::exception_ptr& error) {
    if (!error) return "none";
    return platform::errorDescription(error);
}

}  // namespace qzble::testing
