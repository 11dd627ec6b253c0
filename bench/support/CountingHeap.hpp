#pragma once

// The heap counters of a benchmark program that links CountingHeap.cpp, which replaces the global
// operator new and delete with counting ones over malloc and free.

#include <cstdint>

namespace qzble::bench {

/// Allocations made through operator new since the program started.
std::uint64_t allocationCount();
/// Bytes held by live allocations (their usable size).
std::int64_t liveHeapBytes();
/// The most bytes held at once since the last `resetPeakHeapBytes`.
std::int64_t peakHeapBytes();
/// Starts a new peak at the bytes held now.
void resetPeakHeapBytes();

}  // namespace qzble::bench
