/*
 * Simulates a Bluetooth radio in memory. An Air holds the simulated devices, the live centrals and
 * one mutex that guards the state of every SimCentral and SimPeripheral. Each request is first
 * recorded as a RadioCall and then answered by a job posted to the central's serial queue after
 * the delay of the device's configured reply. Each job takes the mutex again and drops itself if
 * the peripheral's generation or the central's scan epoch changed since it was queued. Delegates
 * and write handlers are looked up under the lock but called only after it is released.
 */
#include "qzble/platform/simulated/SimulatedAir.hpp"

#include <algorithm>

#include "qzble/async/SerialQueue.hpp"

namespace qzble::platform::detail {

namespace {

using std::chrono::nanoseconds;

// An absent filter matches every UUID, but a filter that is present and empty matches none.
bool wanted(const std::optional<std::vector<BluetoothUUID>>& filter, const BluetoothUUID& uuid) {
    return !filter || std::find(filter->begin(), filter->end(), uuid) != filter->end();
}

const SimulatedReply& replyFor(const std::map<BluetoothUUID, SimulatedReply>& replies,
                               const BluetoothUUID& uuid) {
    // A UUID with no entry gets the default-constructed reply; returning a static keeps the
    // reference valid after the call returns.
    static const SimulatedReply kSuccess;
    auto it = replies.find(uuid);
    return it == replies.end() ? kSuccess : it->second;
}

// Fills in the fields that every recorded call shares; callers add the fields specific to the kind
// before recordLocked.
RadioCall makeCall(RadioCall::Kind kind, std::uint64_t central,
                   std::optional<UUID> peripheral = std::nullopt) {
    RadioCall call;
    call.kind = kind;
    call.central = central;
    call.peripheral = peripheral;
    return call;
}

std::exception_ptr failureError(const SimulatedReply& reply) {
    // A failing reply with no error of its own still reports the simulated connection failure, so
    // callers that go through here never hand a failure over as null.
    return reply.error ? reply.error : SimulatedErrors::connectionFailed();
}

}  // namespace

// ---- Air ------------------------------------------------------------------------------------------

std::vector<std::shared_ptr<SimCentral>> Air::liveCentralsLocked() {
    // Expired centrals are skipped but not removed here; a central's destructor prunes them.
    std::vector<std::shared_ptr<SimCentral>> live;
    for (const auto& weak : centrals) {
        if (auto central = weak.lock()) live.push_back(std::move(central));
    }
    return live;
}

void Air::post(const std::shared_ptr<async::SerialQueue>& queue, nanoseconds delay,
               std::function<void()> job) {
    // A zero or negative delay posts with async instead of asyncAfter.
    if (delay.count() > 0) {
        queue->asyncAfter(delay, std::move(job));
    } else {
        queue->async(std::move(job));
    }
}

void Air::deviceDisconnectLocked(const std::shared_ptr<DeviceRecord>& record, std::exception_ptr error,
                                 std::vector<std::shared_ptr<SimCentral>>& keep) {
    // Ends the device's link on every live central that has it up, as when the device leaves. The
    // link drops at once, terminalPending holds back new connects, and the report is queued with
    // the generation of that moment. keep hands the strong references back to the caller, so no
    // central's destructor, which takes the same mutex, runs while it is held here.
    keep = liveCentralsLocked();
    for (const auto& central : keep) {
        auto it = central->peripherals.find(record->identifier);
        if (it == central->peripherals.end()) continue;
        auto peripheral = it->second;
        // A peripheral that is still connecting has no link up, so it is left alone and its
        // connect stays pending.
        if (!peripheral->linkUp) continue;
        peripheral->dropLinkLocked();
        peripheral->terminalPending = true;
        const auto generation = peripheral->generation;
        post(central->queue, nanoseconds(0),
             [weak = std::weak_ptr<SimCentral>(central), peripheral, generation, error] {
                 deliverDisconnect(weak, peripheral, generation, error);
             });
    }
}

void Air::deliverDisconnect(const std::weak_ptr<SimCentral>& weakCentral,
                            const std::shared_ptr<SimPeripheral>& peripheral, std::uint64_t generation,
                            std::exception_ptr error) {
    // Runs on the central's queue. A changed generation means the link was reset or restarted
    // since the report was queued, so nothing is reported.
    auto central = weakCentral.lock();
    if (!central) return;
    std::shared_ptr<CentralManagerDelegate> delegate;
    bool reconnect = false;
    std::uint64_t endedGeneration = 0;
    {
        std::lock_guard lock(central->air->mutex);
        if (peripheral->generation != generation) return;
        reconnect = peripheral->reconnectRequested;
        peripheral->resetLocked();
        // The generation after the reset lets the reconnect below see whether the delegate
        // callback started or ended another link.
        endedGeneration = peripheral->generation;
        delegate = central->delegateRef.lock();
    }
    if (delegate) delegate->centralManagerDidDisconnectPeripheral(*central, peripheral, error);
    if (!reconnect) return;
    std::lock_guard lock(central->air->mutex);
    // Example: the report is queued at generation 4 and the reset makes it 5. If the delegate
    // calls connect in its callback, terminalPending is already false, so that connect runs and
    // makes it 6, and the pending reconnect is skipped.
    if (peripheral->generation == endedGeneration && central->managerState == ManagerState::poweredOn) {
        central->startConnectLocked(peripheral);
    }
}

void Air::deliverWrite(const std::shared_ptr<const std::function<void(const SimulatedWrite&)>>& handler,
                       const SimulatedWrite& write) {
    // Called without the mutex held, so a write handler may call back into the simulation; a null
    // pointer or an empty function is skipped.
    if (handler && *handler) (*handler)(write);
}

// ---- SimCentral -----------------------------------------------------------------------------------

SimCentral::SimCentral(std::shared_ptr<Air> air, std::weak_ptr<CentralManagerDelegate> delegate,
                       std::shared_ptr<async::SerialQueue> queue, std::uint64_t index)
    : air(std::move(air)), queue(std::move(queue)), index(index), delegateRef(std::move(delegate)) {}

SimCentral::~SimCentral() {
    // A central that goes away takes its links with it; its peripheral objects may outlive it
    // (someone may still hold them) but stay disconnected and inert.
    std::lock_guard lock(air->mutex);
    // Each peripheral is reset, so holders see it disconnected with no services, and any answers
    // still queued for it carry an old generation and are dropped.
    for (auto& [identifier, peripheral] : peripherals) {
        peripheral->dropLinkLocked();
        peripheral->resetLocked();
    }
    // While this central is being destroyed, its own weak entry is already expired, so this
    // removes it along with any other dead ones.
    std::erase_if(air->centrals, [](const std::weak_ptr<SimCentral>& weak) { return weak.expired(); });
}

ManagerState SimCentral::state() const {
    std::lock_guard lock(air->mutex);
    return managerState;
}

std::shared_ptr<CentralManagerDelegate> SimCentral::delegate() const {
    std::lock_guard lock(air->mutex);
    return delegateRef.lock();
}

void SimCentral::setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) {
    std::lock_guard lock(air->mutex);
    delegateRef = std::move(delegate);
}

bool SimCentral::isScanning() const {
    std::lock_guard lock(air->mutex);
    return scanning;
}

void SimCentral::scanForPeripherals(bool duplicates) {
    std::lock_guard lock(air->mutex);
    RadioCall call = makeCall(RadioCall::Kind::scanForPeripherals, index);
    call.allowDuplicates = duplicates;
    air->recordLocked(std::move(call));
    // The call is recorded even with the radio off, but then it changes nothing.
    if (managerState != ManagerState::poweredOn) return;
    scanning = true;
    allowDuplicates = duplicates;
    // A new epoch drops discoveries queued by an earlier scan, and clearing reported lets every
    // advertising device be reported again.
    ++scanEpoch;
    reported.clear();
    for (const auto& [identifier, record] : air->devices) {
        if (record->advertising) scheduleDiscoveryLocked(record);
    }
}

void SimCentral::stopScan() {
    std::lock_guard lock(air->mutex);
    air->recordLocked(makeCall(RadioCall::Kind::stopScan, index));
    scanning = false;
    // The scan stops whatever the radio state, and the new epoch drops discoveries that are
    // already queued.
    ++scanEpoch;
}

std::vector<std::shared_ptr<Peripheral>> SimCentral::retrievePeripherals(
    const std::vector<UUID>& identifiers) {
    std::lock_guard lock(air->mutex);
    RadioCall call = makeCall(RadioCall::Kind::retrievePeripherals, index);
    call.identifiers = identifiers;
    air->recordLocked(std::move(call));
    std::vector<std::shared_ptr<Peripheral>> found;
    // Unknown identifiers are skipped, so the result can be shorter than the input. Known devices
    // are returned whether or not they advertise or are present, each as this central's own
    // peripheral object.
    for (const auto& identifier : identifiers) {
        auto it = air->devices.find(identifier);
        if (it != air->devices.end()) found.push_back(proxyLocked(it->second));
    }
    return found;
}

void SimCentral::connect(const std::shared_ptr<Peripheral>& peripheral,
                         const std::optional<ConnectPeripheralOptions>& options) {
    std::lock_guard lock(air->mutex);
    RadioCall call = makeCall(RadioCall::Kind::connect, index);
    if (peripheral) call.peripheral = peripheral->identifier();
    call.connectOptions = options;
    air->recordLocked(std::move(call));
    // A peripheral of another central, a foreign Peripheral type, or a radio that is not on makes
    // the connect a recorded no-op, as does a connect while connecting or connected.
    auto own = ownLocked(peripheral);
    if (!own || managerState != ManagerState::poweredOn) return;
    if (own->linkState == PeripheralState::connecting || own->linkState == PeripheralState::connected) return;
    // Starting now would bump the generation, and the queued report of the old link's end would
    // then be dropped unseen; deliverDisconnect starts this connect after that report.
    if (own->terminalPending) {
        own->reconnectRequested = true;  // after the end of the old link has been reported
        return;
    }
    startConnectLocked(own);
}

void SimCentral::startConnectLocked(const std::shared_ptr<SimPeripheral>& own) {
    own->dropLinkLocked();
    // The new generation invalidates every answer still queued for the peripheral, including those
    // of an earlier attempt.
    ++own->generation;
    own->linkState = PeripheralState::connecting;
    const auto generation = own->generation;
    // A device that is gone is out of range: the connect stays pending, as the platform's does.
    if (!own->record->present) return;
    // The reply is copied into the job, so later changes to the device record do not affect this
    // attempt; a reply without a delay leaves the connect pending.
    const SimulatedReply reply = own->record->connectReply;
    if (!reply.delay) return;
    Air::post(queue, *reply.delay, [weak = weak_from_this(), own, generation, reply] {
        auto central = weak.lock();
        if (!central) return;
        std::shared_ptr<CentralManagerDelegate> delegate;
        {
            std::lock_guard lock(central->air->mutex);
            // The answer is dropped if the attempt was replaced or cancelled, the radio went off,
            // or the device left while it was in flight.
            if (own->generation != generation || own->linkState != PeripheralState::connecting) return;
            if (central->managerState != ManagerState::poweredOn || !own->record->present) return;
            if (reply.fails) {
                // A failed connect returns the peripheral to disconnected with a new generation.
                own->resetLocked();
            } else {
                own->linkState = PeripheralState::connected;
                own->linkUp = true;
                // Each established link takes the next number from the Air's counter, and writes
                // are stamped with it, so writes of different links can be told apart.
                own->link = ++central->air->linksEstablished;
                own->discoveredServices.reset();
            }
            delegate = central->delegateRef.lock();
        }
        // Without a delegate the state still changes; only the report is lost.
        if (!delegate) return;
        if (reply.fails) {
            delegate->centralManagerDidFailToConnect(*central, own, reply.error);
        } else {
            delegate->centralManagerDidConnect(*central, own);
        }
    });
}

void SimCentral::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) {
    std::lock_guard lock(air->mutex);
    RadioCall call = makeCall(RadioCall::Kind::cancelPeripheralConnection, index);
    if (peripheral) call.peripheral = peripheral->identifier();
    air->recordLocked(std::move(call));
    auto own = ownLocked(peripheral);
    if (!own) return;
    // A peripheral that is already disconnected or disconnecting is recorded and left as it is;
    // any other goes to disconnecting at once.
    if (own->linkState == PeripheralState::disconnected || own->linkState == PeripheralState::disconnecting)
        return;
    own->linkState = PeripheralState::disconnecting;
    // The device already ended the link and its report is on the way: that report is the answer.
    if (own->terminalPending) return;
    own->dropLinkLocked();
    // Example: a cancel while connecting bumps the generation, so the connect answer already
    // queued finds a different generation and is dropped.
    ++own->generation;  // answers still queued for this link are not delivered after a cancel
    const SimulatedReply reply = own->record->cancelReply;
    if (!reply.delay) return;  // a cancel that never drains
    // terminalPending holds back a new connect until this report has run; deliverDisconnect then
    // resets the peripheral and reports the disconnect with a null error.
    own->terminalPending = true;
    const auto generation = own->generation;
    Air::post(queue, *reply.delay, [weak = weak_from_this(), own, generation] {
        Air::deliverDisconnect(weak, own, generation, nullptr);
    });
}

std::shared_ptr<SimPeripheral> SimCentral::proxyLocked(const std::shared_ptr<DeviceRecord>& record) {
    // Each central keeps one peripheral object per identifier and hands out the same one every
    // time.
    auto& slot = peripherals[record->identifier];
    if (!slot) {
        slot = std::make_shared<SimPeripheral>(air, weak_from_this(), record);
    } else if (slot->record != record && slot->linkState == PeripheralState::disconnected) {
        slot->record = record;  // the device came back on the air
    }
    return slot;
}

std::shared_ptr<SimPeripheral> SimCentral::ownLocked(const std::shared_ptr<Peripheral>& peripheral) const {
    // Only SimPeripheral objects made by this central pass; for anything else callers get null and
    // ignore the request.
    auto own = std::dynamic_pointer_cast<SimPeripheral>(peripheral);
    if (!own || own->central.lock().get() != this) return nullptr;
    return own;
}

void SimCentral::scheduleDiscoveryLocked(const std::shared_ptr<DeviceRecord>& record) {
    if (!scanning || managerState != ManagerState::poweredOn) return;
    // Without duplicates each identifier is reported once per scan, because inserting one that is
    // already in reported fails.
    if (!allowDuplicates && !reported.insert(record->identifier).second) return;
    // The advertisement and RSSI are copied now, so the report shows the device as it was when it
    // was scheduled.
    const AdvertisementData data{record->advertisement.localName, record->advertisement.manufacturerData};
    const std::int64_t rssi = record->advertisement.rssi;
    const std::uint64_t epoch = scanEpoch;
    Air::post(queue, nanoseconds(0), [weak = weak_from_this(), record, data, rssi, epoch] {
        auto central = weak.lock();
        if (!central) return;
        std::shared_ptr<CentralManagerDelegate> delegate;
        std::shared_ptr<SimPeripheral> peripheral;
        {
            std::lock_guard lock(central->air->mutex);
            // The report is dropped if the scan was stopped or restarted, or if the radio went
            // off, before the job ran.
            if (!central->scanning || central->scanEpoch != epoch) return;
            if (central->managerState != ManagerState::poweredOn) return;
            // The peripheral object is made only when the report is delivered.
            peripheral = central->proxyLocked(record);
            delegate = central->delegateRef.lock();
        }
        if (delegate) delegate->centralManagerDidDiscover(*central, peripheral, data, rssi);
    });
}

void SimCentral::scheduleStateLocked(ManagerState state) {
    if (state != ManagerState::poweredOn) {
        // The radio is gone for this central: links drop at once on the device side.
        for (auto& [identifier, peripheral] : peripherals) peripheral->dropLinkLocked();
    }
    // The new state is stored only when this job runs, right before the delegate hears of it, so
    // state() answers the old value until then.
    Air::post(queue, nanoseconds(0), [weak = weak_from_this(), state] {
        auto central = weak.lock();
        if (!central) return;
        std::shared_ptr<CentralManagerDelegate> delegate;
        {
            std::lock_guard lock(central->air->mutex);
            central->managerState = state;
            if (state != ManagerState::poweredOn) {
                central->scanning = false;
                ++central->scanEpoch;
                // Resetting bumps each generation, so queued answers are dropped; no disconnect is
                // reported for links ended this way.
                for (auto& [identifier, peripheral] : central->peripherals) {
                    peripheral->dropLinkLocked();
                    peripheral->resetLocked();
                }
            }
            delegate = central->delegateRef.lock();
        }
        if (delegate) delegate->centralManagerDidUpdateState(*central);
    });
}

// ---- SimPeripheral --------------------------------------------------------------------------------

SimPeripheral::SimPeripheral(std::shared_ptr<Air> air, std::weak_ptr<SimCentral> central,
                             std::shared_ptr<DeviceRecord> record)
    : air(std::move(air)),
      central(std::move(central)),
      record(std::move(record)),
      identifier_(this->record->identifier) {}

std::optional<std::string> SimPeripheral::name() const {
    std::lock_guard lock(air->mutex);
    return record->name;
}

PeripheralState SimPeripheral::state() const {
    std::lock_guard lock(air->mutex);
    return linkState;
}

std::shared_ptr<PeripheralDelegate> SimPeripheral::delegate() const {
    std::lock_guard lock(air->mutex);
    return delegateRef.lock();
}

void SimPeripheral::setDelegate(std::weak_ptr<PeripheralDelegate> delegate) {
    std::lock_guard lock(air->mutex);
    delegateRef = std::move(delegate);
}

std::optional<std::vector<std::shared_ptr<Service>>> SimPeripheral::services() const {
    std::lock_guard lock(air->mutex);
    // The list is a copy, but the Service objects inside it are shared.
    return discoveredServices;
}

// Ends only the data path: buffered writes without response are lost and draining stops. A drain
// job still queued finds the link down and does nothing, while linkState, generation and services
// are left to resetLocked or the caller.
void SimPeripheral::dropLinkLocked() {
    linkUp = false;
    buffer.clear();
    bufferWasFull = false;
    drainScheduled = false;
}

// Returns the peripheral to disconnected with a new generation, so every answer queued before is
// dropped.
void SimPeripheral::resetLocked() {
    linkState = PeripheralState::disconnected;
    terminalPending = false;
    reconnectRequested = false;
    linkUp = false;
    ++generation;
    // Notification flags are cleared on the old services before they are forgotten, since holders
    // of those Characteristic objects can still read them.
    if (discoveredServices) {
        for (const auto& service : *discoveredServices) {
            if (auto characteristics = service->characteristics()) {
                for (const auto& characteristic : *characteristics) characteristic->setNotifying(false);
            }
        }
    }
    discoveredServices.reset();
}

std::shared_ptr<Service> SimPeripheral::serviceOfLocked(
    const std::shared_ptr<Characteristic>& characteristic) const {
    // Matches by object identity, not by UUID, so a characteristic from an earlier link's
    // discovery or from another peripheral is not found and requests with it are ignored.
    if (!characteristic || !discoveredServices) return nullptr;
    for (const auto& service : *discoveredServices) {
        auto characteristics = service->characteristics();
        if (!characteristics) continue;
        for (const auto& candidate : *characteristics) {
            if (candidate == characteristic) return service;
        }
    }
    return nullptr;
}

std::shared_ptr<Characteristic> SimPeripheral::subscribedLocked(const BluetoothUUID& uuid) const {
    if (!discoveredServices) return nullptr;
    for (const auto& service : *discoveredServices) {
        auto characteristics = service->characteristics();
        if (!characteristics) continue;
        for (const auto& candidate : *characteristics) {
            // The first characteristic with this UUID decides: it is returned only if it is
            // notifying, and later ones with the same UUID are not looked at.
            if (candidate->uuid() == uuid) return candidate->isNotifying() ? candidate : nullptr;
        }
    }
    return nullptr;
}

void SimPeripheral::discoverServices(const std::optional<std::vector<BluetoothUUID>>& serviceUUIDs) {
    auto owner = central.lock();
    // Once the central is gone, the call is not even recorded.
    if (!owner) return;
    std::lock_guard lock(air->mutex);
    RadioCall call = makeCall(RadioCall::Kind::discoverServices, owner->index, identifier_);
    call.uuids = serviceUUIDs;
    air->recordLocked(std::move(call));
    // Only a connected link that is up gets an answer; otherwise the call is just recorded.
    if (linkState != PeripheralState::connected || !linkUp) return;
    const SimulatedReply reply = record->serviceDiscoveryReply;
    if (!reply.delay) return;
    Air::post(owner->queue, *reply.delay,
              [weak = central, self = shared_from_this(), generation = generation, serviceUUIDs, reply] {
                  auto owner = weak.lock();
                  if (!owner) return;
                  std::shared_ptr<PeripheralDelegate> delegate;
                  std::exception_ptr error;
                  {
                      std::lock_guard lock(self->air->mutex);
                      if (self->generation != generation) return;
                      if (reply.fails) {
                          error = failureError(reply);
                      } else {
                          // Services found before stay the same objects and only new UUIDs are
                          // appended. Example: a discovery filtered to [A] gives [A], and a later
                          // unfiltered one gives [A, B] with the same A.
                          auto services =
                              self->discoveredServices.value_or(std::vector<std::shared_ptr<Service>>{});
                          for (const auto& simulated : self->record->services) {
                              if (!wanted(serviceUUIDs, simulated.uuid)) continue;
                              const bool known =
                                  std::any_of(services.begin(), services.end(),
                                              [&](const auto& s) { return s->uuid() == simulated.uuid; });
                              if (!known) services.push_back(std::make_shared<Service>(simulated.uuid));
                          }
                          self->discoveredServices = std::move(services);
                      }
                      delegate = self->delegateRef.lock();
                  }
                  if (delegate) delegate->peripheralDidDiscoverServices(*self, error);
              });
}

void SimPeripheral::discoverCharacteristics(
    const std::optional<std::vector<BluetoothUUID>>& characteristicUUIDs,
    const std::shared_ptr<Service>& service) {
    auto owner = central.lock();
    if (!owner || !service) return;
    std::lock_guard lock(air->mutex);
    RadioCall call = makeCall(RadioCall::Kind::discoverCharacteristics, owner->index, identifier_);
    call.uuids = characteristicUUIDs;
    call.service = service->uuid();
    air->recordLocked(std::move(call));
    // The service must be one of this link's discovered objects, checked by identity, so one from
    // an earlier link is ignored.
    if (linkState != PeripheralState::connected || !linkUp || !discoveredServices) return;
    if (std::find(discoveredServices->begin(), discoveredServices->end(), service) ==
        discoveredServices->end())
        return;
    // The reply is chosen per service UUID.
    const SimulatedReply reply = replyFor(record->characteristicDiscoveryReplies, service->uuid());
    if (!reply.delay) return;
    Air::post(owner->queue, *reply.delay,
              [weak = central, self = shared_from_this(), generation = generation, characteristicUUIDs,
               service, reply] {
                  auto owner = weak.lock();
                  if (!owner) return;
                  std::shared_ptr<PeripheralDelegate> delegate;
                  std::exception_ptr error;
                  {
                      std::lock_guard lock(self->air->mutex);
                      if (self->generation != generation) return;
                      if (reply.fails) {
                          error = failureError(reply);
                      } else {
                          // As with services, known characteristics keep their objects and only
                          // new UUIDs are appended.
                          auto characteristics = service->characteristics().value_or(
                              std::vector<std::shared_ptr<Characteristic>>{});
                          for (const auto& simulated : self->record->services) {
                              if (simulated.uuid != service->uuid()) continue;
                              for (const auto& c : simulated.characteristics) {
                                  if (!wanted(characteristicUUIDs, c.uuid)) continue;
                                  const bool known = std::any_of(
                                      characteristics.begin(), characteristics.end(),
                                      [&](const auto& existing) { return existing->uuid() == c.uuid; });
                                  if (!known)
                                      characteristics.push_back(
                                          std::make_shared<Characteristic>(c.uuid, c.properties));
                              }
                              // Only the first simulated service with this UUID supplies
                              // characteristics.
                              break;
                          }
                          service->setCharacteristics(std::move(characteristics));
                      }
                      delegate = self->delegateRef.lock();
                  }
                  if (delegate) delegate->peripheralDidDiscoverCharacteristics(*self, service, error);
              });
}

void SimPeripheral::setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& characteristic) {
    auto owner = central.lock();
    if (!owner || !characteristic) return;
    std::lock_guard lock(air->mutex);
    RadioCall call = makeCall(RadioCall::Kind::setNotifyValue, owner->index, identifier_);
    call.characteristic = characteristic->uuid();
    call.enabled = enabled;
    air->recordLocked(std::move(call));
    if (linkState != PeripheralState::connected || !linkUp || !serviceOfLocked(characteristic)) return;
    SimulatedReply reply;
    // A characteristic with neither notify nor indicate gets a failing reply carrying
    // requestNotSupported. Disabling otherwise uses the default reply, so only enabling can be
    // configured per UUID.
    if (!contains(characteristic->properties(), CharacteristicProperties::notify) &&
        !contains(characteristic->properties(), CharacteristicProperties::indicate)) {
        reply = SimulatedReply::failure(SimulatedErrors::requestNotSupported());
    } else if (enabled) {
        reply = replyFor(record->notifyReplies, characteristic->uuid());
    }
    if (!reply.delay) return;
    Air::post(
        owner->queue, *reply.delay,
        [weak = central, self = shared_from_this(), generation = generation, characteristic, enabled, reply] {
            auto owner = weak.lock();
            if (!owner) return;
            std::shared_ptr<PeripheralDelegate> delegate;
            {
                std::lock_guard lock(self->air->mutex);
                if (self->generation != generation) return;
                // A failure leaves the state as it was; one without an error just says so.
                if (!reply.fails) characteristic->setNotifying(enabled);
                delegate = self->delegateRef.lock();
            }
            if (delegate) delegate->peripheralDidUpdateNotificationState(*self, characteristic, reply.error);
        });
}

void SimPeripheral::writeValue(const Bytes& data, const std::shared_ptr<Characteristic>& characteristic,
                               WriteType type) {
    auto owner = central.lock();
    if (!owner || !characteristic) return;
    std::shared_ptr<const std::function<void(const SimulatedWrite&)>> handler;
    std::optional<SimulatedWrite> delivered;
    {
        std::lock_guard lock(air->mutex);
        RadioCall call = makeCall(RadioCall::Kind::writeValue, owner->index, identifier_);
        call.characteristic = characteristic->uuid();
        call.data = data;
        call.writeType = type;
        air->recordLocked(std::move(call));
        // Every write is recorded as a call first, even one that is then ignored for a missing
        // link or an unknown characteristic.
        if (linkState != PeripheralState::connected || !linkUp) return;
        auto service = serviceOfLocked(characteristic);
        if (!service) return;
        // The write is stamped with the current link number.
        SimulatedWrite write{service->uuid(), characteristic->uuid(), data, type, link};

        if (type == WriteType::withResponse) {
            SimulatedReply reply;
            // A write with response to a characteristic without the write property is refused with
            // writeNotPermitted.
            if (!contains(characteristic->properties(), CharacteristicProperties::write)) {
                reply = SimulatedReply::failure(SimulatedErrors::writeNotPermitted());
            } else {
                reply = replyFor(record->writeReplies, characteristic->uuid());
            }
            // An accepted write is stored and delivered at once; only its answer waits for the
            // reply's delay. A refused write is neither stored nor handed to the handler.
            if (!reply.fails) {
                record->writes.push_back(write);
                delivered = std::move(write);
                handler = record->writeHandler;
            }
            // Without a delay, no answer is posted.
            if (reply.delay) {
                std::exception_ptr error = reply.fails ? failureError(reply) : nullptr;
                Air::post(owner->queue, *reply.delay,
                          [weak = central, self = shared_from_this(), generation = generation, characteristic,
                           error] {
                              auto owner = weak.lock();
                              if (!owner) return;
                              std::shared_ptr<PeripheralDelegate> delegate;
                              {
                                  std::lock_guard lock(self->air->mutex);
                                  if (self->generation != generation) return;
                                  delegate = self->delegateRef.lock();
                              }
                              if (delegate) delegate->peripheralDidWriteValue(*self, characteristic, error);
                          });
            }
        } else if (!contains(characteristic->properties(), CharacteristicProperties::writeWithoutResponse)) {
            // A write without response to a characteristic that does not allow it is only counted
            // as dropped, with no answer.
            ++record->droppedWrites;
        } else if (record->bufferCapacity) {
            // Example: capacity 2 with one write buffered: the next write fills the buffer and
            // sets bufferWasFull, and a third write before a drain is dropped and counted.
            if (buffer.size() >= *record->bufferCapacity) {
                ++record->droppedWrites;
                bufferWasFull = true;
            } else {
                buffer.push_back(std::move(write));
                if (buffer.size() >= *record->bufferCapacity) bufferWasFull = true;
                if (!drainScheduled) scheduleDrainLocked(owner);
            }
        } else {
            // With no capacity, writes without response are delivered at once and never buffered.
            record->writes.push_back(write);
            delivered = std::move(write);
            handler = record->writeHandler;
        }
    }
    // The handler runs after the mutex is released.
    if (delivered) Air::deliverWrite(handler, *delivered);
}

void SimPeripheral::scheduleDrainLocked(const std::shared_ptr<SimCentral>& owner) {
    // Only one drain job is queued at a time. drainScheduled is set here and cleared by the job,
    // which delivers one buffered write per drainInterval and queues the next job while writes
    // remain.
    drainScheduled = true;
    Air::post(owner->queue, record->drainInterval,
              [weak = central, self = shared_from_this(), generation = generation] {
                  auto owner = weak.lock();
                  if (!owner) return;
                  std::shared_ptr<const std::function<void(const SimulatedWrite&)>> handler;
                  std::shared_ptr<PeripheralDelegate> delegate;
                  std::optional<SimulatedWrite> write;
                  {
                      std::lock_guard lock(self->air->mutex);
                      // A new generation, a dropped link or an empty buffer ends the drain without
                      // delivering anything.
                      if (self->generation != generation || !self->linkUp || self->buffer.empty()) return;
                      write = std::move(self->buffer.front());
                      self->buffer.pop_front();
                      self->record->writes.push_back(*write);
                      handler = self->record->writeHandler;
                      const auto capacity = self->record->bufferCapacity;
                      // Readiness is reported once after the buffer was full, as soon as a drain
                      // leaves room; no capacity at all counts as room.
                      if (self->bufferWasFull && (!capacity || self->buffer.size() < *capacity)) {
                          self->bufferWasFull = false;
                          delegate = self->delegateRef.lock();
                      }
                      self->drainScheduled = false;
                      if (!self->buffer.empty()) self->scheduleDrainLocked(owner);
                  }
                  Air::deliverWrite(handler, *write);
                  // Both the write and the readiness report go out after the lock is released.
                  if (delegate) delegate->peripheralIsReadyToSendWriteWithoutResponse(*self);
              });
}

bool SimPeripheral::canSendWriteWithoutResponse() const {
    std::lock_guard lock(air->mutex);
    if (!linkUp) return false;
    // A link that is up with no capacity set always has room; with capacity 3 and 3 writes
    // buffered this is false until a drain runs.
    return !record->bufferCapacity || buffer.size() < *record->bufferCapacity;
}

}  // namespace qzble::platform::detail
