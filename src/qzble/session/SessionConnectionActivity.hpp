#pragma once

#include <mutex>

namespace qzble {

/// Whether a session is still active: true from construction until the first disconnect or
/// deactivation clears it, never true again. Clearing it is the one guard that makes teardown
/// run once.
class SessionConnectionActivity {
  public:
    bool isActive() const {
        std::lock_guard guard(lock_);
        return active_;
    }
    /// Clears the flag; true only for the one caller that found it set.
    bool deactivate() {
        std::lock_guard guard(lock_);
        const bool was = active_;
        active_ = false;
        return was;
    }

  private:
    mutable std::mutex lock_;
    bool active_ = true;
};

}  // namespace qzble
