/*
 * Guards a lease's send and close actions with a closed flag. Sending checks the flag, and closing
 * sets it under the lock and then runs the close handler once, outside the lock.
 */
#include "qzble/channels/paycode/QZPayCodeChannelLease.hpp"

#include <utility>

#include "qzble/channels/paycode/QZPayCodeChannelLeaseError.hpp"

namespace qzble {

QZPayCodeChannelLeaseState::QZPayCodeChannelLeaseState(SendHandler sendHandler, CloseHandler closeHandler)
    : sendHandler_(std::move(sendHandler)), closeHandler_(std::move(closeHandler)) {}

void QZPayCodeChannelLeaseState::sendPayload(const Bytes& payload) {
    if (isClosed()) throw QZPayCodeChannelLeaseError::sessionDisconnected();
    sendHandler_(payload);
}

void QZPayCodeChannelLeaseState::close() {
    {
        std::lock_guard guard(lock_);
        if (isClosed_) return;
        isClosed_ = true;
    }
    // The handler may wait for a running payload callback, so it runs with no lock held.
    closeHandler_();
}

bool QZPayCodeChannelLeaseState::isClosed() const {
    std::lock_guard guard(lock_);
    return isClosed_;
}

}  // namespace qzble
