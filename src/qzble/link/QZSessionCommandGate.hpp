#pragma once

#include <mutex>

namespace qzble {

/// The lock-guarded flag of one device session that its executors check before every command.
/// A session creates it active and clears it once, when it closes or loses its connection;
/// nothing activates it again (a new session gets a new gate).
class QZSessionCommandGate {
  public:
    explicit QZSessionCommandGate(bool active = true) : active_(active) {}
    QZSessionCommandGate(const QZSessionCommandGate&) = delete;
    QZSessionCommandGate& operator=(const QZSessionCommandGate&) = delete;

    bool active() const {
        std::lock_guard guard(lock_);
        return active_;
    }

    void setActive(bool value) {
        std::lock_guard guard(lock_);
        active_ = value;
    }

  private:
    mutable std::mutex lock_;
    bool active_;
};

}  // namespace qzble
