/*
 * Lookups and clean-up over a transport's two record maps: operations keyed by operation ID and
 * peripherals keyed by peripheral ID. Both maps are ordered, so every list returned here comes out
 * in identifier order. Operation records leave only through disposeIfDone. Peripheral records
 * leave through compact or forgetLinks, and each of these drops an entry only when it holds
 * nothing. resolve is the one query that writes: it stores the object it finds in the peripheral's
 * record.
 */
#include "qzble/link/detail/TransportRecords.hpp"

#include <algorithm>

namespace qzble::detail {

TransportRecords::OperationPtr TransportRecords::find(const UUID& operationID) const {
    const auto it = operations.find(operationID);
    // An unknown ID gives null rather than inserting an entry, so looking an ID up never adds a
    // record.
    return it == operations.end() ? nullptr : it->second;
}

TransportRecords::OperationPtr TransportRecords::live(const UUID& operationID) const {
    auto record = find(operationID);
    return record && record->progress.isLive() ? record : nullptr;
}

std::vector<TransportRecords::OperationPtr> TransportRecords::liveConnections() const {
    std::vector<OperationPtr> found;
    for (const auto& [id, record] : operations)
        if (record->progress.isLive()) found.push_back(record);
    return found;
}

std::vector<TransportRecords::OperationPtr> TransportRecords::inStage(
    TransportOperationProgress::Stage stage) const {
    std::vector<OperationPtr> found;
    for (const auto& [id, record] : operations)
        if (record->progress.stage() == stage) found.push_back(record);
    return found;
}

void TransportRecords::disposeIfDone(const OperationPtr& record) {
    if (!record->progress.isDisposable()) return;
    const auto it = operations.find(record->id());
    // The pointer comparison protects any other record stored under the same ID. Only the exact
    // record passed in is erased.
    if (it != operations.end() && it->second == record) operations.erase(it);
}

PeripheralRecord* TransportRecords::findPeripheral(const UUID& peripheralID) {
    const auto it = peripherals.find(peripheralID);
    return it == peripherals.end() ? nullptr : &it->second;
}

void TransportRecords::compact(const UUID& peripheralID) {
    const auto it = peripherals.find(peripheralID);
    if (it != peripherals.end() && it->second.isEmpty()) peripherals.erase(it);
}

void TransportRecords::forgetLinks() {
    for (auto& [id, record] : peripherals) record.forgetLink();
    // This runs after every record has lost its link state, so the records that survive are
    // exactly those still holding a known peripheral object.
    std::erase_if(peripherals, [](const auto& entry) { return entry.second.isEmpty(); });
}

std::shared_ptr<platform::Peripheral> TransportRecords::resolve(
    const UUID& identifier, const std::shared_ptr<platform::Peripheral>& preferred,
    platform::CentralManager* central) {
    const auto matches = [&identifier](const auto& candidate) {
        return candidate != nullptr && candidate->identifier() == identifier;
    };
    // The assignment goes through peripheral(), which creates the record when needed. The caller
    // gets back the pointer that was just stored.
    if (matches(preferred)) return peripheral(identifier).known = preferred;
    // A remembered object whose identifier no longer matches is not returned. The search goes on
    // to the central instead.
    if (const auto* known = findPeripheral(identifier); known && matches(known->known)) return known->known;
    if (central == nullptr) return nullptr;
    for (const auto& candidate : central->retrievePeripherals({identifier}))
        if (matches(candidate)) return peripheral(identifier).known = candidate;
    return nullptr;
}

bool TransportRecords::isStale(const UUID& peripheralID) const {
    const auto it = peripherals.find(peripheralID);
    return it != peripherals.end() && it->second.stale;
}

bool TransportRecords::hasStale() const {
    return std::any_of(peripherals.begin(), peripherals.end(),
                       [](const auto& entry) { return entry.second.stale; });
}

bool TransportRecords::hasOtherActivity(const UUID& peripheralID, const UUID& excludedOperationID) const {
    return std::any_of(operations.begin(), operations.end(), [&](const auto& entry) {
        const auto& record = *entry.second;
        // An operation counts while its connection is live or its caller still waits. The excluded
        // operation never counts, and neither does any operation on the peripheral given.
        const bool active = record.progress.isLive() || record.progress.isCallerWaiting();
        return active && entry.first != excludedOperationID && record.peripheralID() != peripheralID;
    });
}

}  // namespace qzble::detail
