// What a host that never reads its raw-data stream costs: 200,000 twenty-byte frames published
// to a session-style bounded subscription versus an unbounded hub stream, with the heap bytes
// still held afterwards, and the cost of one publish to a handful of readers.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "qzble/link/QZRawDataHub.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "support/CountingHeap.hpp"

namespace {

constexpr int kFrames = 200'000;

void BM_UnreadReaderHeldBytes(benchmark::State& state) {
    const bool bounded = state.range(0) == 1;
    const qzble::Bytes frame(20, 0xAB);
    std::int64_t held = 0;
    for (auto _ : state) {
        auto hub = std::make_shared<qzble::QZRawDataHub>(0);
        const auto before = qzble::bench::liveHeapBytes();
        std::shared_ptr<qzble::QZRawDataSubscription> subscription;
        std::optional<qzble::async::AsyncStream<qzble::Bytes>> stream;
        if (bounded) {
            subscription = hub->subscribe(qzble::QZBLESession::kRawDataStreamCapacity, nullptr, [] {});
        } else {
            stream.emplace(hub->makeStream());
        }
        for (int i = 0; i < kFrames; ++i) hub->publish(frame);
        held = qzble::bench::liveHeapBytes() - before;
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
