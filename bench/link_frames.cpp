/*
 * Measures the link's frame code in isolation: parsing one short frame, and cutting a 1 KiB frame
 * into packets and joining them again in two forms. The first form builds every packet up front
 * and picks `reassembleFirst` or `reassembleNext` by the reassembly state. The in-place forms ask
 * the packetizer for a packet count and then write each packet into one reused `scratch` buffer.
 * Each reassembling benchmark starts a fresh `FrameReassemblyState` per iteration, so no partial
 * frame carries over between rounds.
 */
#include <benchmark/benchmark.h>

#include "qzble/link/BLEFrameParser.hpp"
#include "qzble/link/BLEPacketizer.hpp"

namespace {

using qzble::Bytes;

void BM_ParseFrame(benchmark::State& state) {
    // These are the same bytes `BM_ApplyOtherFrame` in session_device_info.cpp feeds the service,
    // so the two figures separate parsing from the service's work around it.
    const Bytes frame{0xAB, 0x00, 0x0B, 0xFF, 0x93, 0x80, 0x00, 0x07, 0xE8, 0x03, 0x05, 0x0E, 0x07, 0x09};
    const qzble::BLEFrameParser parser;
    for (auto _ : state) {
        auto parsed = parser.parse(frame);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseFrame);

/// A 1 KiB extended frame whose length field matches its size.
Bytes frameOf1KiB() {
    Bytes frame(1024);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
    frame[0] = 0xEA;
    // The length counts every byte after the three-byte header: 1024 - 3 = 1021 = 0x3FD, so byte 1
    // is 0x03 and byte 2 keeps the low eight bits, 0xFD.
    frame[1] = static_cast<std::uint8_t>((frame.size() - 3) >> 8);
    frame[2] = static_cast<std::uint8_t>(frame.size() - 3);
    return frame;
}

void BM_PacketizeAndReassemble1KiB(benchmark::State& state) {
    const Bytes frame = frameOf1KiB();
    const qzble::BLEPacketizer packetizer(20, 19);
    for (auto _ : state) {
        const auto packets = packetizer.packetize(frame);
        qzble::FrameReassemblyState reassembly;
        std::optional<Bytes> whole;
        for (const auto& packet : packets) {
            // A fresh state has no frame pending, so the first packet goes to `reassembleFirst`
            // and every later one to `reassembleNext`; `whole` is overwritten per packet, so only
            // the last packet's result is checked.
            whole = reassembly.pending ? qzble::BLEPacketizer::reassembleNext(packet, reassembly)
                                       : qzble::BLEPacketizer::reassembleFirst(packet, reassembly);
        }
        // Compares the whole content, not just the size, so a reordered or dropped packet fails
        // the run instead of only skewing its time.
        if (!whole || *whole != frame) state.SkipWithError("reassembly lost the frame");
        benchmark::DoNotOptimize(whole);
    }
    // Reports throughput in frame bytes, 1024 per iteration, whatever the packet count.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_PacketizeAndReassemble1KiB);

// The write path's form: one packet at a time into one reused buffer.
void BM_PacketizeInPlace1KiB(benchmark::State& state) {
    Bytes frame(1024, 0x5A);
    frame[0] = 0xEA;
    const qzble::BLEPacketizer packetizer(20, 19);
    Bytes scratch;
    for (auto _ : state) {
        std::size_t written = 0;
        // Summing each packet's size into `written` gives the loop a result that `DoNotOptimize`
        // keeps alive.
        const std::size_t count = packetizer.packetCount(frame.size());
        for (std::size_t i = 0; i < count; ++i) written += packetizer.packet(frame, i, scratch).size();
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_PacketizeInPlace1KiB);

// The link's own round: the write path's packets, one at a time from one reused buffer, joined
// again as the notify path joins them.
void BM_PacketizeInPlaceAndReassemble1KiB(benchmark::State& state) {
    const Bytes frame = frameOf1KiB();
    const qzble::BLEPacketizer packetizer(20, 19);
    Bytes scratch;
    for (auto _ : state) {
        qzble::FrameReassemblyState reassembly;
        std::optional<Bytes> whole;
        const std::size_t count = packetizer.packetCount(frame.size());
        for (std::size_t i = 0; i < count; ++i)
            whole = qzble::BLEPacketizer::reassembleNext(packetizer.packet(frame, i, scratch), reassembly);
        // Only the size is checked here, unlike `BM_PacketizeAndReassemble1KiB`, which compares
        // the bytes too.
        if (!whole || whole->size() != frame.size()) state.SkipWithError("reassembly lost the frame");
        benchmark::DoNotOptimize(whole);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_PacketizeInPlaceAndReassemble1KiB);

}  // namespace

BENCHMARK_MAIN();
