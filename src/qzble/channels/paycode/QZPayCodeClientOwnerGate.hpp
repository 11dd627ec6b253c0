#pragma once

#include <mutex>
#include <optional>

#include "qzble/support/UUID.hpp"

namespace qzble {

/// The current owner of the pay-code channel among the sessions of one client; none at first.
class QZPayCodeClientOwnerGate {
  public:
    std::optional<UUID> owner() const {
        std::lock_guard guard(lock_);
        return owner_;
    }

  private:
    mutable std::mutex lock_;
    std::optional<UUID> owner_;
};

}  // namespace qzble
