#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qzble::testing {

/// Polls `condition` until it holds or a generous real-time limit passes: for state another
/// thread reaches without a signal of its own (a waiter registered, a task queued), never to let
/// a time-out fire.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace qzble::testing
