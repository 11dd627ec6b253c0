#pragma once

// Test doubles of the payment transport's collaborators.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/CommandRecord.hpp"
#include "common/Eventually.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble::paymenttest {

/// Records every command; fails writes while told to.
class RecordingExecutor final : public BLECommandExecutor, public testing::CommandRecord {
  public:
    std::optional<Bytes> execute(const BLECommand& command) override {
        std::function<void(const BLECommand&)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = hook_;
        }
        if (hook) hook(command);  // while the write is "on the air"
        std::lock_guard lock(mutex_);
        if (failing_) throw QZBLEError::writeFailedMessage("write failed");
        record(command);
        return std::nullopt;
    }
    void writeRaw(const Bytes&) override {}

    void onExecute(std::function<void(const BLECommand&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    void setFailing(bool failing) {
        std::lock_guard lock(mutex_);
        failing_ = failing;
    }

  private:
    mutable std::mutex mutex_;
    bool failing_ = false;
    std::function<void(const BLECommand&)> hook_;
};

/// A one-way gate: `open()` once, `wait()` returns once it is open.
class Gate {
  public:
    void open() {
        // Notified under the lock: a waiter may destroy the gate as soon as it sees it open.
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }
    bool isOpen() const {
        std::lock_guard lock(mutex_);
        return open_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

using testing::eventually;

}  // namespace qzble::paymenttest
