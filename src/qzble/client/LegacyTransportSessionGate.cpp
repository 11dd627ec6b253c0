/*
 * Admits one connect at a time. enter records the device and attempt pair or throws while any pair
 * holds the gate. The lease it returns calls leave, which frees the gate only for that same pair.
 */
#include "qzble/client/LegacyTransportSessionGate.hpp"

#include "qzble/client/TransportCompletionFence.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {

std::shared_ptr<TransportCompletionLease> LegacyTransportSessionGate::enter(const UUID& deviceID,
                                                                            const UUID& operation) {
    {
        std::lock_guard lock(mutex_);
        if (active_) throw QZBLEError::unsupported();
        active_ = Entry{deviceID, operation};
    }
    // The lease holds the gate weakly, so it keeps no gate alive and does nothing once the gate is
    // gone.
    return TransportCompletionLease::make([gate = weak_from_this(), deviceID, operation] {
        if (auto strong = gate.lock()) strong->leave(deviceID, operation);
    });
}

void LegacyTransportSessionGate::leave(const UUID& deviceID, const UUID& operation) {
    std::lock_guard lock(mutex_);
    if (active_ && active_->deviceID == deviceID && active_->operation == operation) active_.reset();
}

bool LegacyTransportSessionGate::isHeld() const {
    std::lock_guard lock(mutex_);
    return active_.has_value();
}

}  // namespace qzble
