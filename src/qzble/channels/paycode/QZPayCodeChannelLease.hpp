#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// A lease's own state: whether it is closed, and the two actions that reach its channel.
class QZPayCodeChannelLeaseState {
  public:
    using SendHandler = std::function<void(const Bytes& payload)>;
    using CloseHandler = std::function<void()>;

    QZPayCodeChannelLeaseState(SendHandler sendHandler, CloseHandler closeHandler);

    /// Throws `QZPayCodeChannelLeaseError::sessionDisconnected()` once closed; otherwise sends.
    void sendPayload(const Bytes& payload);
    /// The first call closes the lease and runs the close handler (its error passes on, and the
    /// lease stays closed); later calls return at once.
    void close();
    bool isClosed() const;

  private:
    const SendHandler sendHandler_;
    const CloseHandler closeHandler_;
    mutable std::mutex lock_;
    bool isClosed_ = false;
};

/// One party's hold on a session's pay-code channel, from `acquireSessionLease` until `close()`
/// (or the session's end). While it is held the channel is enabled for it alone and the device's
/// payloads reach its `onPayload`. Dropping the object without closing it releases nothing.
///
/// Errors: `QZPayCodeChannelLeaseError`, the handler's own errors unchanged, and from the
/// encoding step of `sendPayload` `disconnectedDuringCommand` after the session's end and
/// "pay-code payload exceeds 65535 bytes".
class QZPayCodeChannelLease {
  public:
    explicit QZPayCodeChannelLease(std::shared_ptr<QZPayCodeChannelLeaseState> state)
        : state_(std::move(state)) {}

    /// Sends a payload of 0 to 65535 bytes as pay-code frames.
    void sendPayload(const Bytes& payload) { state_->sendPayload(payload); }
    void close() { state_->close(); }

    const std::shared_ptr<QZPayCodeChannelLeaseState>& state() const { return state_; }

  private:
    std::shared_ptr<QZPayCodeChannelLeaseState> state_;
};

}  // namespace qzble
