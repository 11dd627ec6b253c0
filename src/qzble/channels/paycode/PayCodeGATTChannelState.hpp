#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// The receiving side of a session's pay-code channel. Inbound payloads go to an owner's payload
/// handler; owners (and the frame codec that serves them) are not built yet, so every frame is
/// ignored as for a channel without owner.
class PayCodeGATTChannelState {
  public:
    using DisconnectCallback = std::function<void()>;

    /// Takes one reassembled frame; ignored while no owner is installed or once disconnected.
    void receive(const Bytes&) {}

    /// Once only: marks the channel disconnected and hands back the stored disconnect callback,
    /// which the caller runs (outside any lock).
    DisconnectCallback markDisconnected() {
        std::lock_guard guard(lock_);
        if (disconnected_) return nullptr;
        disconnected_ = true;
        return std::exchange(disconnectCallback_, nullptr);
    }

    bool isDisconnected() const {
        std::lock_guard guard(lock_);
        return disconnected_;
    }

  private:
    mutable std::mutex lock_;
    bool disconnected_ = false;
    DisconnectCallback disconnectCallback_;
};

}  // namespace qzble
