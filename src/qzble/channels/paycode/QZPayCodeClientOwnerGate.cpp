/*
 * Implements the client-wide owner gate: acquire fails while anyone holds it, and release ignores
 * any id that does not hold it. The lease error's what() text is defined here as well.
 */
#include "qzble/channels/paycode/QZPayCodeClientOwnerGate.hpp"

#include "qzble/channels/paycode/QZPayCodeChannelLeaseError.hpp"

namespace qzble {

const char* QZPayCodeChannelLeaseError::what() const noexcept {
    switch (kind_) {
        case Kind::channelInUse:
            return "channelInUse";
        case Kind::transportUnavailable:
            return "transportUnavailable";
        case Kind::sessionDisconnected:
            return "sessionDisconnected";
    }
    // This is reached only for a value outside the three kinds.
    return "QZPayCodeChannelLeaseError";
}

void QZPayCodeClientOwnerGate::acquire(const UUID& id) {
    std::lock_guard guard(lock_);
    if (owner_) throw QZPayCodeChannelLeaseError::channelInUse();
    owner_ = id;
}

void QZPayCodeClientOwnerGate::release(const UUID& id) {
    std::lock_guard guard(lock_);
    if (owner_ == id) owner_.reset();
}

}  // namespace qzble
