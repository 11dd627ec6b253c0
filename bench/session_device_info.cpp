// Every inbound frame passes through the device-information service: an answer is parsed and
// folded under its lock, anything else is rejected by the parser.
#include <benchmark/benchmark.h>

#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/session/DeviceInfoService.hpp"

namespace {

using qzble::Bytes;

// Each benchmark builds its own service, so what one folds never reaches the other; the one
// builder is passed both on its own and to the initialization sequence.
std::shared_ptr<qzble::DeviceInfoService> makeService() {
    const qzble::BLECommandBuilder builder(qzble::BLECommandBuilder::gregorianCalendar());
    return std::make_shared<qzble::DeviceInfoService>(
        qzble::QZBLEDeviceInfo{}, nullptr, qzble::DeviceInfoResponseParser{}, builder,
        qzble::DeviceInitializationSequence(builder), "bench", nullptr);
}

void BM_ApplyFirmwareAnswer(benchmark::State& state) {
    const Bytes frame{0xAB, 0x00, 0x11, 0xFF, 0x92, 0x80, 0x02, 0x96, 0x21, 0x81,
                      0x02, 0x04, 0x01, 0x02, 0x03, 0x02, 0x0E, 0x40, 0x21, 0x07};
    auto service = makeService();
    for (auto _ : state) {
        // The same answer is applied again each iteration to a service that has already folded it
        // once.
        auto response = service->apply(frame);
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_ApplyFirmwareAnswer);

void BM_ApplyOtherFrame(benchmark::State& state) {
    const Bytes frame{0xAB, 0x00, 0x0B, 0xFF, 0x93, 0x80, 0x00, 0x07, 0xE8, 0x03, 0x05, 0x0E, 0x07, 0x09};
    auto service = makeService();
    for (auto _ : state) {
        auto response = service->apply(frame);
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_ApplyOtherFrame);

}  // namespace

BENCHMARK_MAIN();
