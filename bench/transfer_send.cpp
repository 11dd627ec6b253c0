// Sending a file through the block protocol: the library's CPU time per byte and its peak heap
// beyond the file itself, against two in-process devices: one that only acknowledges each block
// (the library's own cost) and the virtual wearable's protocol side (which also checks every
// CRC, as a watch does). Packets are not paced: pacing is air time, not CPU.
//
// Counters: us_per_byte is the process CPU time (every thread) per file byte; peak_heap_over_file
// is the most heap live during one send minus the file's size. Compare 1 MiB with 4 MiB: the
// second figure should not grow with the file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/transfer/FileTransferService.hpp"
#include "sim/WearableFileTransfer.hpp"
#include "support/CountingHeap.hpp"
#include "support/ProcessFigures.hpp"

namespace qzble {
namespace {

/// The device end: packets written by the service go to `onPacket`; answers come back through
/// the service's inbound stream.
class InProcessLink final : public BLECommandExecutor {
  public:
    std::function<void(const Bytes&)> onPacket;
    std::optional<Bytes> execute(const BLECommand&) override { return std::nullopt; }
    void writeRaw(const Bytes& data) override { onPacket(data); }
};

/// Answers a block once all its bytes arrived, without checking anything.
struct AcknowledgingDevice {
    std::size_t expected = 0;
    std::size_t have = 0;
    std::uint8_t flag = 0;
    std::uint8_t block[2] = {0, 0};

    std::optional<Bytes> take(const Bytes& p) {
        if (p.size() < 5) return std::nullopt;
        if (p[3] == 0 && p[4] == 0 && p.size() >= 9) {
            flag = p[0];
            block[0] = p[1];
            block[1] = p[2];
            expected = static_cast<std::size_t>((p[5] << 8) | p[6]);
            have = p.size() - 9;
        } else {
            have += p.size() - 5;
        }
        if (have < expected) return std::nullopt;
        if (flag == 0xA0) return Bytes{0xB0, 0, 0, 0};
        return Bytes{0xB1, block[0], block[1], 0};
    }
};

enum class Device { acknowledging, wearable };

void sendFile(benchmark::State& state, Device kind) {
    const auto size = static_cast<std::size_t>(state.range(0));
    Bytes file(size);
    for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));

    double cpu = 0;
    std::int64_t peakOverFile = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto link = std::make_shared<InProcessLink>();
        auto [inbound, feed] = async::AsyncStream<Bytes>::makeStream();
        std::shared_ptr<sim::WearableFileTransfer> wearable;
        auto acknowledging = std::make_shared<AcknowledgingDevice>();
        if (kind == Device::wearable) {
            sim::WearableFileTransferConfig config;
            config.keepRecords = false;
            wearable =
                sim::WearableFileTransfer::make([feed = feed](const Bytes& p) { feed.yield(p); }, {}, config);
            link->onPacket = [wearable](const Bytes& p) { wearable->handlePacket(p); };
        } else {
            link->onPacket = [acknowledging, feed = feed](const Bytes& p) {
                if (auto answer = acknowledging->take(p)) feed.yield(std::move(*answer));
            };
        }
        auto service = std::make_shared<FileTransferService>(
            ConnectionToken(UUID::random(), QZBLESessionID{"BENCH"}, 1), link, std::move(inbound),
            SessionFeatureConfiguration{}, [](const ConnectionToken&) { return true; }, 5.0, 0.0,
            FileTransferChecksumAlgorithm::xmodem);
        service->prepare();
        Bytes copy = file;  // the caller's file, handed over to the send
        const auto baseline = bench::liveHeapBytes();
        bench::resetPeakHeapBytes();
        state.ResumeTiming();

        const double start = bench::processCpuSeconds();
        auto events =
            service->send(FileTransferFileType::normal, "bench.bin", "file", std::move(copy), 4096, 128);
        bool complete = false;
        while (auto event = events.next()) complete = event->is<FileTransferSendEvent::Complete>();
        cpu += bench::processCpuSeconds() - start;

        state.PauseTiming();
        if (!complete) state.SkipWithError("the send did not complete");
        peakOverFile = std::max(peakOverFile, bench::peakHeapBytes() - baseline);
        service.reset();
        feed.finish();
        state.ResumeTiming();
    }
    const double bytes = static_cast<double>(size) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["us_per_byte"] = cpu * 1e6 / bytes;
    state.counters["peak_heap_over_file"] = static_cast<double>(peakOverFile);
}

void BM_SendToAcknowledgingDevice(benchmark::State& state) {
    sendFile(state, Device::acknowledging);
}
void BM_SendToVirtualWearable(benchmark::State& state) {
    sendFile(state, Device::wearable);
}

BENCHMARK(BM_SendToAcknowledgingDevice)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SendToVirtualWearable)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qzble

BENCHMARK_MAIN();
