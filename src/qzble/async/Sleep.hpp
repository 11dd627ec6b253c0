#pragma once

#include <chrono>
#include <cstdint>

namespace qzble::async {

/// Waits `duration` on the installed clock. Throws `CancellationError` at once when the current
/// task is (or becomes) cancelled.
void sleepFor(std::chrono::nanoseconds duration);
void sleepForNanoseconds(std::uint64_t nanoseconds);

}  // namespace qzble::async
