#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/BLECommandQueueCoordinator.hpp"
#include "support/CountingHeap.hpp"

namespace {

using qzble::BLECommand;
using qzble::BLECommandQueueCoordinator;
using qzble::Bytes;

// Voluntary context switches of every thread of the process, by thread id: each one is a thread
// that blocked and was later woken, which is what a round trip costs beyond its instructions.
std::map<std::string, std::uint64_t> voluntarySwitchesByThread() {
    std::map<std::string, std::uint64_t> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                out[task.path().filename().string()] = std::stoull(line.substr(line.find(':') + 1));
            }
        }
    }
    return out;
}

// One command round trip: the caller submits, the queue writes, an in-process responder answers
// at once (as the notify callback would, on the queue), the caller gets the answer.
// Counters per round trip: heap allocations, and the wake-ups of the caller, of the queue and of
// every other thread (the clock's timer thread among them). Argument: 0 when the host's logger drops debug
// lines (the default), 1 when it keeps them and every traffic line is formatted.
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
        [](qzble::QZBLELogLevel, const std::string&) {}, [](const qzble::UUID&) {},
        [keepsDebug = state.range(0) != 0](qzble::QZBLELogLevel level) {
            return keepsDebug || level != qzble::QZBLELogLevel::debug;
        });
    weak = coordinator;
    const BLECommand battery{
        {0xAB, 0x00, 0x04, 0xFF, 0x91, 0x80, 0x01}, false, true, std::nullopt, std::nullopt, 5.0};
    (void)coordinator->execute(battery);  // starts the threads a first command starts

    const std::string callerThread = std::to_string(gettid());
    std::string queueThread;
    queue->sync([&] { queueThread = std::to_string(gettid()); });
    const auto switchesBefore = voluntarySwitchesByThread();
    const auto allocationsBefore = qzble::bench::allocationCount();
    for (auto _ : state) {
        auto answer = coordinator->execute(battery);
        if (!answer) state.SkipWithError("no answer");
        benchmark::DoNotOptimize(answer);
    }
    const auto allocations = qzble::bench::allocationCount() - allocationsBefore;
    const auto switchesAfter = voluntarySwitchesByThread();

    const double rounds = static_cast<double>(state.iterations());
    std::uint64_t callerWakeUps = 0;
    std::uint64_t queueWakeUps = 0;
    std::uint64_t otherWakeUps = 0;
    for (const auto& [thread, after] : switchesAfter) {
        const auto it = switchesBefore.find(thread);
        const std::uint64_t delta = after - (it == switchesBefore.end() ? 0 : it->second);
        if (thread == callerThread) {
            callerWakeUps += delta;
        } else if (thread == queueThread) {
            queueWakeUps += delta;
        } else {
            otherWakeUps += delta;  // the clock's timer thread, or anything else woken per command
        }
    }
    state.counters["allocs"] = static_cast<double>(allocations) / rounds;
    state.counters["wake_caller"] = static_cast<double>(callerWakeUps) / rounds;
    state.counters["wake_queue"] = static_cast<double>(queueWakeUps) / rounds;
    state.counters["wake_other"] = static_cast<double>(otherWakeUps) / rounds;
}
BENCHMARK(BM_CommandRoundTrip)->Arg(0)->Arg(1)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
