#pragma once

#include <cassert>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace qzble::async {

/// One-shot hand-over of a value or an error from whoever resumes to whoever waits. Copies share
/// the same state, so a continuation can be parked in a field and resumed from anywhere.
/// Resuming twice is a bug: it asserts in debug builds and is ignored otherwise.
template <class T = void>
class Continuation {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

  public:
    Continuation() : state_(std::make_shared<State>()) {}

    template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
    void resume(U value) const {
        finish([&](State& s) { s.value.emplace(std::move(value)); });
    }
    template <class U = T, class = std::enable_if_t<std::is_void_v<U>>>
    void resume() const {
        finish([](State& s) { s.value.emplace(true); });
    }
    void resumeThrowing(std::exception_ptr error) const {
        finish([&](State& s) { s.error = std::move(error); });
    }
    template <class E>
    void resumeThrowing(E error) const {
        resumeThrowing(std::make_exception_ptr(std::move(error)));
    }

    bool isResumed() const {
        std::lock_guard lock(state_->mutex);
        return state_->resumed;
    }

    /// Blocks the calling thread until resumed; returns the value or rethrows the error. Every
    /// wait, on any copy, sees the same value; only a move-only value is handed over once. The
    /// error is handed over to its one waiter, so the error object ends its life on the waiter's
    /// thread rather than wherever the last copy of the continuation is dropped (its reference
    /// count lives in the uninstrumented runtime, which a thread sanitizer would otherwise report
    /// as a race with the waiter's reads).
    T wait() const {
        const auto lock = lockWhenResumed();
        if (state_->errorTaken) throw std::logic_error("continuation error already taken by another waiter");
        if (state_->valueTaken) throw std::logic_error("continuation value already taken by another waiter");
        if constexpr (std::is_copy_constructible_v<Stored>) {
            if constexpr (!std::is_void_v<T>) return *state_->value;
        } else {
            return std::move(*state_->value);
        }
    }

    /// Blocks like `wait`, then moves the value out instead of copying it: for the one waiter of
    /// a hand-over, such as a command's answer. Any later wait or take on any copy throws
    /// `std::logic_error`.
    T take() const {
        const auto lock = lockWhenResumed();
        if (state_->errorTaken || state_->valueTaken) {
            throw std::logic_error("continuation result already taken by another waiter");
        }
        state_->valueTaken = true;
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

  private:
    /// Blocks until resumed; an error is handed over to this waiter and rethrown (outside the
    /// lock), else the lock comes back held.
    std::unique_lock<std::mutex> lockWhenResumed() const {
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [&] { return state_->resumed; });
        if (state_->error) {
            state_->errorTaken = true;
            auto error = std::exchange(state_->error, nullptr);
            lock.unlock();
            std::rethrow_exception(error);
        }
        return lock;
    }

    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool resumed = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        bool errorTaken = false;
        bool valueTaken = false;
    };

    template <class Fill>
    void finish(Fill&& fill) const {
        // Held here because the waiter may destroy the continuation this is called on as soon as
        // it sees the result, before the notification below.
        const auto state = state_;
        {
            std::lock_guard lock(state->mutex);
            if (state->resumed) {
                assert(!"continuation resumed twice");
                return;
            }
            fill(*state);
            state->resumed = true;
        }
        state->done.notify_all();
    }

    std::shared_ptr<State> state_;
};

}  // namespace qzble::async
