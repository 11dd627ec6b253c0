/*
 * Replaces the global `operator new` and `operator delete` with wrappers over `malloc` and `free`
 * that count allocations and track live and peak bytes. Sizes come from `malloc_usable_size` on
 * both sides, so each release subtracts exactly what its allocation added. The counters are
 * relaxed atomics, read by the `qzble::bench` accessors below.
 */
#include "CountingHeap.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements live in a translation unit of their own: where the compiler sees them inlined
// next to a `new`, it takes their `free` for a mismatched deallocation (-Wmismatched-new-delete).

namespace {

std::atomic<std::uint64_t> allocations{0};
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void* allocate(std::size_t size) {
    // A zero-byte request still gets a distinct non-null block, as `new` must return one.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    allocations.fetch_add(1, std::memory_order_relaxed);
    // The usable size can exceed the request; taking it again in `release` keeps the live total
    // balanced.
    const auto bytes = static_cast<std::int64_t>(malloc_usable_size(p));
    const auto now = liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    auto peak = peakBytes.load(std::memory_order_relaxed);
    // Raises the peak only while `now` exceeds it; a failed exchange reloads `peak`, so the loop
    // stops once another thread has stored a higher value.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void release(void* p) noexcept {
    if (!p) return;
    liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

namespace qzble::bench {

std::uint64_t allocationCount() {
    return allocations.load(std::memory_order_relaxed);
}
std::int64_t liveHeapBytes() {
    return liveBytes.load(std::memory_order_relaxed);
}
std::int64_t peakHeapBytes() {
    return peakBytes.load(std::memory_order_relaxed);
}
// Starts a new peak window at the bytes held now.
void resetPeakHeapBytes() {
    peakBytes.store(liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace qzble::bench

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
// The sized forms ignore the passed size and use the usable size, matching what `allocate` added.
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
