#pragma once

#include <memory>
#include <unordered_map>

#include "qzble/platform/bluetooth/CentralManager.hpp"
#include "qzble/platform/bluetooth/Peripheral.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

/// Platform peripheral objects by identifier, so that a connect finds the object discovery
/// reported. Confined to the transport's queue; no lock. Generic so that tests may use their own
/// peripheral and central types; the transport uses the platform ones.
template <class PeripheralType = platform::Peripheral, class CentralType = platform::CentralManager>
class PeripheralRegistry {
  public:
    std::unordered_map<UUID, std::shared_ptr<PeripheralType>> peripherals;

    /// The peripheral for `identifier`: `preferred` when it matches, else the remembered one, else
    /// the first matching one `central` retrieves (none without a central). Whatever is found
    /// through `preferred` or the central is remembered.
    std::shared_ptr<PeripheralType> resolve(const UUID& identifier,
                                            const std::shared_ptr<PeripheralType>& preferred,
                                            CentralType* central) {
        const auto matches = [&identifier](const auto& candidate) {
            return candidate != nullptr && candidate->identifier() == identifier;
        };
        if (matches(preferred)) {
            peripherals[identifier] = preferred;
            return preferred;
        }
        if (auto found = peripherals.find(identifier); found != peripherals.end() && matches(found->second)) {
            return found->second;
        }
        if (central == nullptr) return nullptr;
        for (const auto& candidate : central->retrievePeripherals({identifier})) {
            if (matches(candidate)) {
                peripherals[identifier] = candidate;
                return candidate;
            }
        }
        return nullptr;
    }
};

}  // namespace qzble
