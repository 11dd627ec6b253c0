// What a connected device costs the host process, counted rather than timed: threads held by 1, 8
// and 32 idle connected devices and one second after they disconnect; per battery round trip the
// threads woken (voluntary context switches of every thread), heap allocations and CPU; the CPU
// per command at 1 and 32 busy devices. Counted figures do not depend on the machine's load.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qzble/session/QZBLESession.hpp"
#include "support/CountingHeap.hpp"
#include "support/ProcessFigures.hpp"
#include "support/WearableFleet.hpp"

namespace qzble::bench {
namespace {

constexpr std::size_t kMostDevices = 32;

WearableFleet& fleet() {
    static WearableFleet instance(kMostDevices);
    return instance;
}

/// Lets the connects' own work end: the post-connect sync (its pause is 800 ms), pooled workers
/// that just ran a job, queues that drain. What is left is what idle connected devices hold.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

void BM_ThreadsPerIdleDevice(benchmark::State& state) {
    auto& f = fleet();
    for (auto _ : state) {
        settle();
        const double idle = static_cast<double>(threadCount());
        const double heapIdle = static_cast<double>(heapInUse());
        auto sessions = f.connect(0, 1);
        settle();
        const double one = static_cast<double>(threadCount());
        auto more = f.connect(1, 8);
        sessions.insert(sessions.end(), more.begin(), more.end());
        settle();
        const double eight = static_cast<double>(threadCount());
        more = f.connect(8, kMostDevices);
        sessions.insert(sessions.end(), more.begin(), more.end());
        settle();
        const double thirtyTwo = static_cast<double>(threadCount());
        f.disconnect(sessions);
        sessions.clear();
        more.clear();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.counters["threads_idle_client"] = idle;
        state.counters["threads_1_device"] = one;
        state.counters["threads_8_devices"] = eight;
        state.counters["threads_32_devices"] = thirtyTwo;
        state.counters["threads_1s_after_disconnect"] = static_cast<double>(threadCount());
        state.counters["heap_kib_over_idle_1s_after"] =
            (static_cast<double>(heapInUse()) - heapIdle) / 1024.0;
    }
}
BENCHMARK(BM_ThreadsPerIdleDevice)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatteryRoundTrip(benchmark::State& state) {
    auto& f = fleet();
    static auto sessions = f.connect(0, 1);
    auto& session = sessions.front();
    for (int i = 0; i < 50; ++i) benchmark::DoNotOptimize(session->refreshBattery());
    const auto switchesBefore = voluntarySwitches();
    const auto allocationsBefore = allocationCount();
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        auto battery = session->refreshBattery();
        benchmark::DoNotOptimize(battery);
    }
    const double cpu = processCpuSeconds() - cpuBefore;
    const auto count = static_cast<double>(state.iterations());
    state.counters["allocations_per_round_trip"] =
        static_cast<double>(allocationCount() - allocationsBefore) / count;
    state.counters["threads_woken_per_round_trip"] =
        static_cast<double>(voluntarySwitches() - switchesBefore) / count;
    state.counters["cpu_us_per_round_trip"] = cpu * 1e6 / count;
}
BENCHMARK(BM_BatteryRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

/// N host threads, each with a device of its own, send battery commands back to back.
void BM_BusyDevices(benchmark::State& state) {
    auto& f = fleet();
    static auto sessions = f.connect(0, kMostDevices);
    static std::atomic<double> cpuStart{0};
    const auto& session = sessions[static_cast<std::size_t>(state.thread_index())];
    if (state.thread_index() == 0) cpuStart = processCpuSeconds();
    for (auto _ : state) {
        auto battery = session->refreshBattery();
        benchmark::DoNotOptimize(battery);
    }
    if (state.thread_index() == 0) {
        // Thread 0 ends with the others (the benchmark's barrier), so this covers every command.
        const double commands = static_cast<double>(state.iterations()) * state.threads();
        state.counters["cpu_us_per_command"] = (processCpuSeconds() - cpuStart.load()) * 1e6 / commands;
    }
}
BENCHMARK(BM_BusyDevices)
    ->Threads(1)
    ->Threads(static_cast<int>(kMostDevices))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
}  // namespace qzble::bench

BENCHMARK_MAIN();
