/*
 * The device-side handle on one simulated peripheral. Every setter and script call takes the
 * shared `air_->mutex` and changes the `DeviceRecord` that the radio and its centrals read.
 * Outgoing events (advertisements, value reports, disconnects) walk the live centrals under that
 * mutex and post jobs to each central's queue, and delegates are called from those jobs after the
 * lock is released. Each `keep` vector is declared before its lock guard, so it is destroyed after
 * the unlock: a central whose last reference sits in `keep` is never destroyed while the mutex is
 * held.
 */
#include "qzble/platform/simulated/SimulatedPeripheral.hpp"

#include "qzble/platform/bluetooth/PlatformError.hpp"
#include "qzble/platform/simulated/SimulatedAir.hpp"

namespace qzble::platform {

using detail::Air;
using detail::SimCentral;

std::exception_ptr SimulatedErrors::peripheralDisconnected() {
    return makePlatformError(kBluetoothErrorDomain, 7, "The peripheral disconnected.");
}
std::exception_ptr SimulatedErrors::connectionTimeout() {
    return makePlatformError(kBluetoothErrorDomain, 6, "The connection timed out.");
}
std::exception_ptr SimulatedErrors::connectionFailed() {
    return makePlatformError(kBluetoothErrorDomain, 10, "The connection failed.");
}
std::exception_ptr SimulatedErrors::writeNotPermitted() {
    return makePlatformError(kAttributeErrorDomain, 3, "Writing is not permitted.");
}
std::exception_ptr SimulatedErrors::requestNotSupported() {
    return makePlatformError(kAttributeErrorDomain, 6, "The request is not supported.");
}

SimulatedPeripheral::SimulatedPeripheral(std::shared_ptr<Air> air,
                                         std::shared_ptr<detail::DeviceRecord> record)
    : air_(std::move(air)), record_(std::move(record)) {}

const UUID& SimulatedPeripheral::identifier() const {
    return record_->identifier;
}

// `present` is read under the mutex because `SimulatedRadio::removePeripheral` clears it from
// another thread.
bool SimulatedPeripheral::isPresent() const {
    std::lock_guard lock(air_->mutex);
    return record_->present;
}

void SimulatedPeripheral::setName(std::optional<std::string> name) {
    std::lock_guard lock(air_->mutex);
    record_->name = std::move(name);
}

void SimulatedPeripheral::setAdvertisement(SimulatedAdvertisement advertisement) {
    std::lock_guard lock(air_->mutex);
    record_->advertisement = std::move(advertisement);
}

void SimulatedPeripheral::setAdvertising(bool advertising) {
    {
        std::lock_guard lock(air_->mutex);
        // Only a false-to-true change advertises. Setting true twice, or setting false, just
        // stores the flag.
        const bool resumed = advertising && !record_->advertising;
        record_->advertising = advertising;
        // The inner scope releases the mutex before `advertise`, which takes it again;
        // `std::mutex` is not recursive.
        if (!resumed) return;
    }
    advertise();
}

void SimulatedPeripheral::advertise() {
    std::vector<std::shared_ptr<SimCentral>> keep;
    std::lock_guard lock(air_->mutex);
    // After removal, or while advertising is off, nothing is scheduled.
    if (!record_->present || !record_->advertising) return;
    keep = air_->liveCentralsLocked();
    for (const auto& central : keep) central->scheduleDiscoveryLocked(record_);
}

void SimulatedPeripheral::scriptConnect(SimulatedReply reply) {
    std::lock_guard lock(air_->mutex);
    record_->connectReply = std::move(reply);
}

void SimulatedPeripheral::scriptCancel(SimulatedReply reply) {
    std::lock_guard lock(air_->mutex);
    record_->cancelReply = std::move(reply);
}

void SimulatedPeripheral::scriptServiceDiscovery(SimulatedReply reply) {
    std::lock_guard lock(air_->mutex);
    record_->serviceDiscoveryReply = std::move(reply);
}

// Replies are keyed per service UUID, so scripting the same service again replaces the earlier
// reply.
void SimulatedPeripheral::scriptCharacteristicDiscovery(const BluetoothUUID& service, SimulatedReply reply) {
    std::lock_guard lock(air_->mutex);
    record_->characteristicDiscoveryReplies[service] = std::move(reply);
}

void SimulatedPeripheral::scriptNotify(const BluetoothUUID& characteristic, SimulatedReply reply) {
    std::lock_guard lock(air_->mutex);
    record_->notifyReplies[characteristic] = std::move(reply);
}

void SimulatedPeripheral::scriptWrite(const BluetoothUUID& characteristic, SimulatedReply reply) {
    std::lock_guard lock(air_->mutex);
    record_->writeReplies[characteristic] = std::move(reply);
}

void SimulatedPeripheral::setWriteWithoutResponseBuffer(std::optional<std::size_t> capacity,
                                                        std::chrono::nanoseconds drainInterval) {
    std::lock_guard lock(air_->mutex);
    record_->bufferCapacity = capacity;
    record_->drainInterval = drainInterval;
}

void SimulatedPeripheral::setWriteHandler(std::function<void(const SimulatedWrite&)> handler) {
    // The handler is wrapped before the lock is taken. `swap` leaves the previous handler in
    // `shared`, which is destroyed after the lock guard, so its destructor never runs under the
    // mutex.
    auto shared = std::make_shared<const std::function<void(const SimulatedWrite&)>>(std::move(handler));
    std::lock_guard lock(air_->mutex);
    record_->writeHandler.swap(shared);
}

std::vector<SimulatedWrite> SimulatedPeripheral::receivedWrites() const {
    std::lock_guard lock(air_->mutex);
    // Returns a copy, so later writes do not change a vector already handed out.
    return record_->writes;
}

void SimulatedPeripheral::clearReceivedWrites() {
    std::lock_guard lock(air_->mutex);
    record_->writes.clear();
}

std::size_t SimulatedPeripheral::droppedWriteCount() const {
    std::lock_guard lock(air_->mutex);
    return record_->droppedWrites;
}

namespace {

// Queues a value report (a value, or an error instead) for every subscribed central.
std::size_t reportValues(const std::shared_ptr<Air>& air, const std::shared_ptr<detail::DeviceRecord>& record,
                         const BluetoothUUID& uuid, const std::vector<std::optional<Bytes>>& values,
                         std::exception_ptr error, std::chrono::nanoseconds delay) {
    std::vector<std::shared_ptr<SimCentral>> keep;
    std::lock_guard lock(air->mutex);
    // A removed device reports to nobody and returns 0.
    if (!record->present) return 0;
    keep = air->liveCentralsLocked();
    std::size_t sent = 0;
    for (const auto& central : keep) {
        // A central knows this device only if it holds an entry under its identifier. Down links
        // and unsubscribed characteristics are skipped.
        auto it = central->peripherals.find(record->identifier);
        if (it == central->peripherals.end()) continue;
        auto peripheral = it->second;
        if (!peripheral->linkUp) continue;
        auto characteristic = peripheral->subscribedLocked(uuid);
        if (!characteristic) continue;
        // The count is of centrals a job was posted to, not of values that will arrive. One job
        // carries all `values` for that central, in order.
        ++sent;
        Air::post(central->queue, delay,
                  [weak = std::weak_ptr<SimCentral>(central), peripheral, generation = peripheral->generation,
                   characteristic, values, error] {
                      for (const auto& value : values) {
                          // The central is re-locked for each value, so a central destroyed during
                          // an earlier delegate call stops the rest.
                          auto owner = weak.lock();
                          if (!owner) return;
                          std::shared_ptr<PeripheralDelegate> delegate;
                          {
                              std::lock_guard lock(owner->air->mutex);
                              if (peripheral->generation != generation) return;
                              // An empty value (from `failValueUpdate`) leaves the stored value
                              // unchanged, and the delegate then hears only `error`.
                              if (value) characteristic->setValue(value);
                              delegate = peripheral->delegateRef.lock();
                          }
                          // The delegate is called with no lock held, so it may call back into the
                          // radio or the device.
                          if (delegate)
                              delegate->peripheralDidUpdateValue(*peripheral, characteristic, error);
                      }
                  });
    }
    return sent;
}

std::size_t reportValue(const std::shared_ptr<Air>& air, const std::shared_ptr<detail::DeviceRecord>& record,
                        const BluetoothUUID& uuid, const std::optional<Bytes>& value,
                        std::exception_ptr error) {
    // One value, with no delay; the job still runs later on each central's queue.
    return reportValues(air, record, uuid, {value}, std::move(error), std::chrono::nanoseconds(0));
}

}  // namespace

std::size_t SimulatedPeripheral::notify(const BluetoothUUID& characteristic, const Bytes& value) {
    return reportValue(air_, record_, characteristic, value, nullptr);
}

std::size_t SimulatedPeripheral::notifyAfter(std::chrono::nanoseconds delay,
                                             const BluetoothUUID& characteristic, std::vector<Bytes> values) {
    // Each `Bytes` becomes an engaged optional, so every entry updates the characteristic's value.
    std::vector<std::optional<Bytes>> items(std::make_move_iterator(values.begin()),
                                            std::make_move_iterator(values.end()));
    return reportValues(air_, record_, characteristic, items, nullptr, delay);
}

std::size_t SimulatedPeripheral::failValueUpdate(const BluetoothUUID& characteristic,
                                                 std::exception_ptr error) {
    return reportValue(air_, record_, characteristic, std::nullopt, std::move(error));
}

void SimulatedPeripheral::disconnect(std::exception_ptr error) {
    std::vector<std::shared_ptr<SimCentral>> keep;
    std::lock_guard lock(air_->mutex);
    // After removal this does nothing; the radio already ended the links with its own error.
    if (!record_->present) return;
    air_->deviceDisconnectLocked(record_, std::move(error), keep);
}

std::size_t SimulatedPeripheral::connectionCount() const {
    std::vector<std::shared_ptr<SimCentral>> keep;
    std::lock_guard lock(air_->mutex);
    keep = air_->liveCentralsLocked();
    std::size_t count = 0;
    for (const auto& central : keep) {
        auto it = central->peripherals.find(record_->identifier);
        // An entry counts only if it refers to this very record. An entry for an earlier device
        // that had the same identifier is not counted.
        if (it != central->peripherals.end() && it->second->linkUp && it->second->record == record_) ++count;
    }
    return count;
}

bool SimulatedPeripheral::isSubscribed(const BluetoothUUID& characteristic) const {
    std::vector<std::shared_ptr<SimCentral>> keep;
    std::lock_guard lock(air_->mutex);
    keep = air_->liveCentralsLocked();
    for (const auto& central : keep) {
        auto it = central->peripherals.find(record_->identifier);
        // Returns at the first central with a live link that has the characteristic subscribed.
        if (it != central->peripherals.end() && it->second->linkUp &&
            it->second->subscribedLocked(characteristic)) {
            return true;
        }
    }
    return false;
}

}  // namespace qzble::platform
