#pragma once

// Counted figures of the benchmark process itself, read from the kernel.

#include <cstddef>
#include <cstdint>

namespace qzble::bench {

/// Threads of the process now.
std::size_t threadCount();
/// Voluntary context switches of every live thread: each one is a thread that blocked and was
/// later woken. Threads that ended take their count with them, so read it in a steady state.
std::uint64_t voluntarySwitches();
/// CPU time of every thread of the process, in seconds.
double processCpuSeconds();
/// Bytes the allocator holds for live allocations.
std::size_t heapInUse();

}  // namespace qzble::bench
