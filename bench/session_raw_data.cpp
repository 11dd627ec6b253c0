// What a host that never reads its raw-data stream costs: 200,000 twenty-byte frames published
// to a session-style bounded subscription versus an unbounded hub stream, with the heap bytes
// still held afterwards, and the cost of one publish to a handful of readers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "qzble/session/QZBLESession.hpp"
#include "qzble/session/QZRawDataHub.hpp"

namespace {

std::atomic<std::int64_t> liveBytes{0};

}  // namespace

void* operator new(std::size_t size) {
    auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (!block) throw std::bad_alloc();
    *block = size;
    liveBytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}
void operator delete(void* pointer) noexcept {
    if (!pointer) return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - sizeof(std::max_align_t));
    liveBytes.fetch_sub(static_cast<std::int64_t>(*block), std::memory_order_relaxed);
    std::free(block);
}
void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace {

constexpr int kFrames = 200'000;

void BM_UnreadReaderHeldBytes(benchmark::State& state) {
    const bool bounded = state.range(0) == 1;
    const qzble::Bytes frame(20, 0xAB);
    std::int64_t held = 0;
    for (auto _ : state) {
        auto hub = std::make_shared<qzble::QZRawDataHub>(0);
        const auto before = liveBytes.load();
        std::shared_ptr<qzble::QZRawDataSubscription> subscription;
        std::optional<qzble::async::AsyncStream<qzble::Bytes>> stream;
        if (bounded) {
            subscription = hub->subscribe(qzble::QZBLESession::kRawDataStreamCapacity, nullptr, [] {});
        } else {
            stream.emplace(hub->makeStream());
        }
        for (int i = 0; i < kFrames; ++i) hub->publish(frame);
        held = liveBytes.load() - before;
        hub->finish();
    }
    state.counters["heldKiB"] = static_cast<double>(held) / 1024.0;
    state.counters["frames"] = kFrames;
}
BENCHMARK(BM_UnreadReaderHeldBytes)->Arg(1)->Arg(0)->ArgNames({"bounded"})->Unit(benchmark::kMillisecond);

void BM_PublishToReaders(benchmark::State& state) {
    auto hub = std::make_shared<qzble::QZRawDataHub>(16);
    std::vector<std::shared_ptr<qzble::QZRawDataSubscription>> readers;
    for (int i = 0; i < state.range(0); ++i) readers.push_back(hub->subscribe(1, nullptr, [] {}));
    const qzble::Bytes frame(20, 0xAB);
    for (auto _ : state) hub->publish(frame);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishToReaders)->Arg(1)->Arg(4)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
