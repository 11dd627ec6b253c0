/*
 * Owns the `Air` shared by all centrals and device handles, and is the only way devices enter or
 * leave it. Centrals created here are numbered and registered in `air_->centrals`. Power changes
 * and advertisements reach the centrals as jobs scheduled under the air mutex. The call log is
 * read and cleared here under the same mutex.
 */
#include "qzble/platform/simulated/SimulatedRadio.hpp"

#include <stdexcept>

#include "qzble/platform/simulated/SimulatedAir.hpp"

namespace qzble::platform {

using detail::Air;
using detail::SimCentral;

SimulatedRadio::SimulatedRadio(ManagerState power) : air_(std::make_shared<Air>(power)) {}

SimulatedRadio::~SimulatedRadio() = default;

std::shared_ptr<CentralManager> SimulatedRadio::makeCentralManager(
    std::weak_ptr<CentralManagerDelegate> delegate, std::shared_ptr<async::SerialQueue> queue) {
    // A null queue is rejected before any state changes, so the central counter does not advance.
    if (!queue) throw std::invalid_argument("a central manager needs a queue");
    std::lock_guard lock(air_->mutex);
    // The counter is pre-incremented, so the first central is numbered 1, matching
    // `RadioCall::central`.
    auto central =
        std::make_shared<SimCentral>(air_, std::move(delegate), std::move(queue), ++air_->centralsCreated);
    air_->centrals.push_back(central);
    // `unknown` is never announced. A radio created with `unknown` stays silent toward new
    // centrals until `setPowerState`.
    if (air_->power != ManagerState::unknown) central->scheduleStateLocked(air_->power);
    return central;
}

ManagerState SimulatedRadio::powerState() const {
    std::lock_guard lock(air_->mutex);
    return air_->power;
}

void SimulatedRadio::setPowerState(ManagerState state) {
    std::vector<std::shared_ptr<SimCentral>> keep;
    std::lock_guard lock(air_->mutex);
    air_->power = state;
    keep = air_->liveCentralsLocked();
    // Each live central is scheduled the state, even when it equals the previous one.
    for (const auto& central : keep) central->scheduleStateLocked(state);
}

std::shared_ptr<SimulatedPeripheral> SimulatedRadio::addPeripheral(SimulatedPeripheralConfig config) {
    // The record is filled before the lock is taken. The duplicate check and the insert both
    // happen under the lock.
    auto record = std::make_shared<detail::DeviceRecord>();
    record->identifier = config.identifier;
    record->name = std::move(config.name);
    record->advertisement = std::move(config.advertisement);
    record->advertising = config.advertising;
    record->services = std::move(config.services);
    {
        std::lock_guard lock(air_->mutex);
        // The throw happens before `emplace`, so the device already on the air keeps its record.
        if (air_->devices.count(record->identifier)) {
            throw std::invalid_argument("a simulated peripheral with this identifier is on the air: " +
                                        record->identifier.uuidString());
        }
        air_->devices.emplace(record->identifier, record);
    }
    auto device = std::make_shared<SimulatedPeripheral>(air_, record);
    // Called after the lock scope ends, because `advertise` takes the mutex itself.
    device->advertise();
    return device;
}

void SimulatedRadio::removePeripheral(const UUID& identifier) {
    std::vector<std::shared_ptr<SimCentral>> keep;
    std::lock_guard lock(air_->mutex);
    auto it = air_->devices.find(identifier);
    if (it == air_->devices.end()) return;
    auto record = it->second;
    // The device is erased first so `peripheral()` no longer finds it. Its links then end with a
    // timeout, and `present` is cleared so every existing handle stops acting.
    air_->devices.erase(it);
    air_->deviceDisconnectLocked(record, SimulatedErrors::connectionTimeout(), keep);
    record->present = false;
}

std::shared_ptr<SimulatedPeripheral> SimulatedRadio::peripheral(const UUID& identifier) const {
    std::lock_guard lock(air_->mutex);
    auto it = air_->devices.find(identifier);
    if (it == air_->devices.end()) return nullptr;
    // Each call builds a new handle, but all handles share the same record and so see the same
    // state.
    return std::make_shared<SimulatedPeripheral>(air_, it->second);
}

std::vector<RadioCall> SimulatedRadio::calls() const {
    std::lock_guard lock(air_->mutex);
    return air_->calls;
}

std::vector<RadioCall> SimulatedRadio::calls(RadioCall::Kind kind) const {
    std::lock_guard lock(air_->mutex);
    std::vector<RadioCall> selected;
    // Filtering keeps the order the calls were made in.
    for (const auto& call : air_->calls) {
        if (call.kind == kind) selected.push_back(call);
    }
    return selected;
}

void SimulatedRadio::clearCalls() {
    std::lock_guard lock(air_->mutex);
    air_->calls.clear();
}

std::uint64_t SimulatedRadio::centralsCreated() const {
    std::lock_guard lock(air_->mutex);
    return air_->centralsCreated;
}

std::size_t SimulatedRadio::liveCentralCount() const {
    std::vector<std::shared_ptr<SimCentral>> keep;
    std::lock_guard lock(air_->mutex);
    keep = air_->liveCentralsLocked();
    return keep.size();
}

}  // namespace qzble::platform
