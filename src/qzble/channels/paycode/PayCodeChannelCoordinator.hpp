#pragma once

#include <mutex>
#include <optional>

#include "qzble/support/UUID.hpp"

namespace qzble {

/// Ownership of a session's pay-code channel; leases are not built yet.
class PayCodeChannelCoordinator {
  public:
    /// Marks the session gone and drops the current owner.
    void handleSessionDisconnected() {
        std::lock_guard guard(lock_);
        sessionDisconnected_ = true;
        owner_.reset();
    }

    bool sessionDisconnected() const {
        std::lock_guard guard(lock_);
        return sessionDisconnected_;
    }

  private:
    mutable std::mutex lock_;
    bool sessionDisconnected_ = false;
    std::optional<UUID> owner_;
};

}  // namespace qzble
