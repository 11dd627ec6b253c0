#include <benchmark/benchmark.h>

#include <memory>

#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/BLECommandQueueCoordinator.hpp"

namespace {

using qzble::BLECommand;
using qzble::BLECommandQueueCoordinator;
using qzble::Bytes;

// One command round trip: the caller submits, the queue writes, an in-process responder answers
// at once (as the notify callback would, on the queue), the caller gets the answer.
void BM_CommandRoundTrip(benchmark::State& state) {
    auto queue = qzble::async::SerialQueue::make("bench.commands");
    std::weak_ptr<BLECommandQueueCoordinator> weak;
    auto coordinator = std::make_shared<BLECommandQueueCoordinator>(
        queue, 300'000'000,
        [&weak, queue](const BLECommand& command) {
            Bytes answer = command.data;
            queue->async([&weak, answer] {
                if (auto self = weak.lock()) self->handleNotification(answer);
            });
        },
        [](qzble::QZBLELogLevel, const std::string&) {}, [](const qzble::UUID&) {});
    weak = coordinator;
    const BLECommand battery{{0xAB, 0x00, 0x04, 0xFF, 0x91, 0x80, 0x01}, false, true, std::nullopt, std::nullopt, 5.0};
    for (auto _ : state) {
        auto answer = coordinator->execute(battery);
        if (!answer) state.SkipWithError("no answer");
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
