// Eight virtual wearables connected through one client on the simulated radio, with the real
// transport, session and handshake: time to ready, battery round trips under parallel load, heap
// per connected session and the process's threads.
#include <benchmark/benchmark.h>

#include <atomic>

#include "qzble/async/Task.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "support/ProcessFigures.hpp"
#include "support/WearableFleet.hpp"

namespace {

using namespace qzble;

// Fleet size, the number of sessions each connect makes, and the thread count of the parallel
// battery benchmark.
constexpr std::size_t kDevices = 8;
using Bench = bench::WearableFleet;

// The fleet is built on first call, which scans for all eight devices; `BM_ConnectEightToReady`
// calls it before its timed loop, so that scan is never timed.
Bench& bench() {
    static Bench instance(kDevices);
    return instance;
}

void BM_ConnectEightToReady(benchmark::State& state) {
    auto& b = bench();
    // Read once before any connect, after the fleet and its radio exist, so it is the idle
    // client's thread count.
    const auto threadsBefore = bench::threadCount();
    std::size_t threadsConnected = 0;
    double heapPerSession = 0;
    for (auto _ : state) {
        const auto heapBefore = bench::heapInUse();
        auto sessions = b.connect(0, kDevices);
        state.PauseTiming();
        // Divides the allocator's growth over the whole connect evenly: growing by 80,000 bytes
        // gives 10,000 per session. Only the last iteration's figure is reported.
        heapPerSession =
            (static_cast<double>(bench::heapInUse()) - static_cast<double>(heapBefore)) / kDevices;
        threadsConnected = bench::threadCount();
        // Disconnected with timing paused so the next iteration starts from no sessions and stays
        // within the client's maximum of eight connected devices.
        b.disconnect(sessions);
        sessions.clear();
        state.ResumeTiming();
    }
    state.counters["devices"] = kDevices;
    state.counters["heapBytesPerSession"] = heapPerSession;
    state.counters["threadsIdle"] = static_cast<double>(threadsBefore);
    state.counters["threadsConnected"] = static_cast<double>(threadsConnected);
}
// Twenty fixed iterations; real time because the connect work runs on other threads.
BENCHMARK(BM_ConnectEightToReady)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

std::vector<std::shared_ptr<QZBLESession>>& connectedSessions() {
    // Connected once and held for the rest of the program; the function-local static means
    // concurrent first callers wait for one connect.
    static std::vector<std::shared_ptr<QZBLESession>> sessions = bench().connect(0, kDevices);
    return sessions;
}

std::atomic<std::size_t> threadsAtStart{0};

void BM_BatteryRoundTripEightInParallel(benchmark::State& state) {
    auto& sessions = connectedSessions();
    if (state.thread_index() == 0) threadsAtStart = bench::threadCount();
    // With eight threads and eight sessions each thread drives its own device: thread 3 uses
    // session 3.
    const auto& session = sessions[static_cast<std::size_t>(state.thread_index()) % sessions.size()];
    for (auto _ : state) {
        auto battery = session->refreshBattery();
        benchmark::DoNotOptimize(battery);
    }
    // Set on thread 0 alone because Google Benchmark sums counters across threads, which would
    // multiply a process-wide count by eight.
    if (state.thread_index() == 0) {
        state.counters["threadsAtStart"] = static_cast<double>(threadsAtStart.load());
        state.counters["threadsAtEnd"] = static_cast<double>(bench::threadCount());
    }
}
BENCHMARK(BM_BatteryRoundTripEightInParallel)
    ->Threads(static_cast<int>(kDevices))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The same session thread 0 uses in the parallel run, as a one-device baseline.
void BM_BatteryRoundTripOneDevice(benchmark::State& state) {
    auto& session = connectedSessions().front();
    for (auto _ : state) {
        auto battery = session->refreshBattery();
        benchmark::DoNotOptimize(battery);
    }
}
BENCHMARK(BM_BatteryRoundTripOneDevice)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
