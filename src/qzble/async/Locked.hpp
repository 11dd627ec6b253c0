#pragma once

#include <mutex>
#include <utility>

namespace qzble::async {

/// A value that is only reached under its own lock. Keep the closures short: no blocking calls,
/// no callbacks into other code while the lock is held.
template <class T>
class Locked {
  public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    template <class F>
    decltype(auto) withLock(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(value_);
    }
    template <class F>
    decltype(auto) withLock(F&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(value_);
    }
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace qzble::async
