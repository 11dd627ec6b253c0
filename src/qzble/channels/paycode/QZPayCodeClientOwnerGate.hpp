#pragma once

#include <mutex>
#include <optional>

#include "qzble/support/UUID.hpp"

namespace qzble {

/// The one owner of a pay-code channel among all the sessions of a client; none at first. Each
/// call is one short step under the gate's lock; nothing waits here.
class QZPayCodeClientOwnerGate {
  public:
    /// Takes the gate for `id`. Throws `QZPayCodeChannelLeaseError::channelInUse()` while any
    /// owner holds it, `id` itself included.
    void acquire(const UUID& id);
    /// Frees the gate when `id` holds it; any other id changes nothing.
    void release(const UUID& id);

    std::optional<UUID> owner() const {
        std::lock_guard guard(lock_);
        return owner_;
    }

  private:
    mutable std::mutex lock_;
    std::optional<UUID> owner_;
};

}  // namespace qzble
