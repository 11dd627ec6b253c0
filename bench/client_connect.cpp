// Eight virtual wearables connected through one client on the simulated radio, with the real
// transport, session and handshake: time to ready, battery round trips under parallel load, heap
// per connected session and the process's threads.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>

#include <atomic>
#include <set>

#include "qzble/async/Task.hpp"
#include "qzble/client/QZBLEClient.hpp"
#include "qzble/model/QZBLEConfig.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableHandshake.hpp"

namespace {

using namespace qzble;

constexpr std::size_t kDevices = 8;

std::size_t threadCount() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

/// The radio, the wearables and the client, made once for the whole run.
struct Bench {
    std::shared_ptr<platform::SimulatedRadio> radio =
        platform::SimulatedRadio::make(platform::ManagerState::poweredOn);
    std::vector<std::shared_ptr<sim::VirtualWearable>> wearables;
    std::vector<std::shared_ptr<sim::WearableHandshake>> handshakes;
    std::shared_ptr<QZBLEClient> client;
    std::vector<QZBLEDevice> devices;

    Bench() {
        for (std::size_t i = 0; i < kDevices; ++i) {
            sim::VirtualWearableConfig config;
            config.mac[5] = static_cast<std::uint8_t>(0x10 + i);
            config.name = "QZ Watch " + std::to_string(i);
            wearables.push_back(sim::VirtualWearable::make(radio, config));
            handshakes.push_back(sim::WearableHandshake::install(wearables.back(), {}));
        }
        QZBLEConfig config;
        config.connectUserId = "bench-user";
        config.centralManagerFactory = radio;
        client = QZBLEClient::make(config);
        QZScanOptions options;
        options.timeout = 10.0;
        options.allowDuplicates = true;
        auto scan = client->scan(options);
        std::set<UUID> seen;
        while (auto device = scan.next()) {
            if (seen.insert(device->id).second) devices.push_back(*device);
            if (devices.size() == kDevices) break;
        }
        client->stopScan();
        while (scan.next()) {
        }
    }

    std::vector<std::shared_ptr<QZBLESession>> connectAll() {
        std::vector<async::Task<std::shared_ptr<QZBLESession>>> calls;
        for (const auto& device : devices) {
            auto c = client;
            calls.emplace_back([c, device] { return c->connect(device); });
        }
        std::vector<std::shared_ptr<QZBLESession>> sessions;
        for (auto& call : calls) sessions.push_back(call.value());
        return sessions;
    }

    void disconnectAll(const std::vector<std::shared_ptr<QZBLESession>>& sessions) {
        for (const auto& session : sessions) client->disconnect(session->sessionID());
    }
};

Bench& bench() {
    static Bench instance;
    return instance;
}

void BM_ConnectEightToReady(benchmark::State& state) {
    auto& b = bench();
    const auto threadsBefore = threadCount();
    std::size_t threadsConnected = 0;
    double heapPerSession = 0;
    for (auto _ : state) {
        const auto heapBefore = heapInUse();
        auto sessions = b.connectAll();
        state.PauseTiming();
        heapPerSession = (static_cast<double>(heapInUse()) - static_cast<double>(heapBefore)) / kDevices;
        threadsConnected = threadCount();
        b.disconnectAll(sessions);
        sessions.clear();
        state.ResumeTiming();
    }
    state.counters["devices"] = kDevices;
    state.counters["heapBytesPerSession"] = heapPerSession;
    state.counters["threadsIdle"] = static_cast<double>(threadsBefore);
    state.counters["threadsConnected"] = static_cast<double>(threadsConnected);
}
BENCHMARK(BM_ConnectEightToReady)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

std::vector<std::shared_ptr<QZBLESession>>& connectedSessions() {
    static std::vector<std::shared_ptr<QZBLESession>> sessions = bench().connectAll();
    return sessions;
}

std::atomic<std::size_t> threadsAtStart{0};

void BM_BatteryRoundTripEightInParallel(benchmark::State& state) {
    auto& sessions = connectedSessions();
    if (state.thread_index() == 0) threadsAtStart = threadCount();
    const auto& session = sessions[static_cast<std::size_t>(state.thread_index()) % sessions.size()];
    for (auto _ : state) {
        auto battery = session->refreshBattery();
        benchmark::DoNotOptimize(battery);
    }
    if (state.thread_index() == 0) {
        state.counters["threadsAtStart"] = static_cast<double>(threadsAtStart.load());
        state.counters["threadsAtEnd"] = static_cast<double>(threadCount());
    }
}
BENCHMARK(BM_BatteryRoundTripEightInParallel)
    ->Threads(static_cast<int>(kDevices))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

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
