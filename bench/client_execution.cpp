// What a connected device costs the host process, counted rather than timed: threads held by 1, 8
// and 32 idle connected devices and one second after they disconnect; per battery round trip the
// threads woken (voluntary context switches of every thread), heap allocations and CPU; the CPU
// per command at 1 and 32 busy devices. Counted figures do not depend on the machine's load.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <thread>

#include "qzble/async/Task.hpp"
#include "qzble/client/QZBLEClient.hpp"
#include "qzble/model/QZBLEConfig.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableHandshake.hpp"
#include "support/CountingHeap.hpp"

namespace qzble {
namespace {

constexpr std::size_t kMostDevices = 32;

std::size_t threadCount() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

/// Voluntary context switches of every live thread: each one is a thread that blocked and was
/// later woken. Threads that ended take their count with them, so read it in a steady state.
std::uint64_t voluntarySwitches() {
    std::uint64_t total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char path[320];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/status", entry->d_name);
        if (FILE* file = std::fopen(path, "r")) {
            char line[128];
            unsigned long long value = 0;
            while (std::fgets(line, sizeof line, file)) {
                if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &value) == 1) total += value;
            }
            std::fclose(file);
        }
    }
    closedir(dir);
    return total;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/// The radio, 32 wearables and the client, made once for the whole run.
struct Fleet {
    std::shared_ptr<platform::SimulatedRadio> radio =
        platform::SimulatedRadio::make(platform::ManagerState::poweredOn);
    std::vector<std::shared_ptr<sim::VirtualWearable>> wearables;
    std::vector<std::shared_ptr<sim::WearableHandshake>> handshakes;
    std::shared_ptr<QZBLEClient> client;
    std::vector<QZBLEDevice> devices;

    Fleet() {
        for (std::size_t i = 0; i < kMostDevices; ++i) {
            sim::VirtualWearableConfig config;
            config.mac[4] = static_cast<std::uint8_t>(0x20 + i / 200);
            config.mac[5] = static_cast<std::uint8_t>(i % 200);
            config.name = "QZ Watch " + std::to_string(i);
            wearables.push_back(sim::VirtualWearable::make(radio, config));
            handshakes.push_back(sim::WearableHandshake::install(wearables.back(), {}));
        }
        QZBLEConfig config;
        config.connectUserId = "bench-user";
        config.centralManagerFactory = radio;
        config.maxConnectedDevices = static_cast<std::int64_t>(kMostDevices);
        client = QZBLEClient::make(config);
        QZScanOptions options;
        options.timeout = 10.0;
        options.allowDuplicates = true;
        auto scan = client->scan(options);
        std::set<UUID> seen;
        while (auto device = scan.next()) {
            if (seen.insert(device->id).second) devices.push_back(*device);
            if (devices.size() == kMostDevices) break;
        }
        client->stopScan();
        while (scan.next()) {
        }
    }

    std::vector<std::shared_ptr<QZBLESession>> connect(std::size_t from, std::size_t to) {
        std::vector<async::Task<std::shared_ptr<QZBLESession>>> calls;
        for (std::size_t i = from; i < to; ++i) {
            calls.emplace_back([c = client, device = devices[i]] { return c->connect(device); });
        }
        std::vector<std::shared_ptr<QZBLESession>> sessions;
        for (auto& call : calls) sessions.push_back(call.value());
        return sessions;
    }

    void disconnect(const std::vector<std::shared_ptr<QZBLESession>>& sessions) {
        for (const auto& session : sessions) client->disconnect(session->sessionID());
    }
};

Fleet& fleet() {
    static Fleet instance;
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
        const double heapIdle = static_cast<double>(mallinfo2().uordblks);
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
            (static_cast<double>(mallinfo2().uordblks) - heapIdle) / 1024.0;
    }
}
BENCHMARK(BM_ThreadsPerIdleDevice)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatteryRoundTrip(benchmark::State& state) {
    auto& f = fleet();
    static auto sessions = f.connect(0, 1);
    auto& session = sessions.front();
    for (int i = 0; i < 50; ++i) benchmark::DoNotOptimize(session->refreshBattery());
    const auto switchesBefore = voluntarySwitches();
    const auto allocationsBefore = bench::allocationCount();
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        auto battery = session->refreshBattery();
        benchmark::DoNotOptimize(battery);
    }
    const double cpu = processCpuSeconds() - cpuBefore;
    const auto count = static_cast<double>(state.iterations());
    state.counters["allocations_per_round_trip"] =
        static_cast<double>(bench::allocationCount() - allocationsBefore) / count;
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
}  // namespace qzble

BENCHMARK_MAIN();
