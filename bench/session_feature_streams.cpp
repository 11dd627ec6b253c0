// What a host's feature event streams cost a connected device, counted rather than timed: threads
// held by 16 open quick-reply and call-translation streams of one idle session; and, while a burst
// of frames with one quick-reply request in a hundred comes in, the heap still held once the one
// reader has the burst's last request, and the requests it never saw: sent by a virtual wearable
// (paced by the simulated radio), and emitted at full speed on a session's event stream as its
// packet router does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qzble/features/calltranslation/CallTranslationService.hpp"
#include "qzble/features/wechatreply/WechatReplyService.hpp"
#include "qzble/model/QZBLEDeviceEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "sim/VirtualWearable.hpp"
#include "support/CountingHeap.hpp"
#include "support/ProcessFigures.hpp"
#include "support/WearableFleet.hpp"

namespace qzble::bench {
namespace {

WearableFleet& fleet() {
    static WearableFleet instance(1);
    return instance;
}

std::shared_ptr<QZBLESession>& session() {
    static auto sessions = fleet().connect(0, 1);
    return sessions.front();
}

/// Lets the connect's own work end (the post-connect sync pauses 800 ms) and idle pooled workers
/// leave (after 500 ms), so what is counted next is what the streams add.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

void BM_ThreadsPer16FeatureStreams(benchmark::State& state) {
    auto& s = session();
    for (auto _ : state) {
        settle();
        const auto before = threadCount();
        std::vector<async::AsyncStream<QZWechatReplyEvent>> replies;
        std::vector<async::AsyncStream<CallTranslationDeviceEvent>> translations;
        for (int i = 0; i < 8; ++i) {
            replies.push_back(s->wechatReply()->events());
            translations.push_back(s->callTranslation()->events());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state.counters["threads_added_by_16_streams"] =
            static_cast<double>(threadCount()) - static_cast<double>(before);
    }
}
BENCHMARK(BM_ThreadsPer16FeatureStreams)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// An extended frame of a command no reader asks for.
const Bytes kOtherFrame = {0xEA, 0x00, 0x05, 0x00, 0x7E, 0x01, 0x00, 0x00};

/// A quick-reply request whose content is `last` ? "z" : "a".
Bytes replyRequest(bool last) {
    return {0xEA, 0x00, 0x09, 0x00, 0x35, 0x02,
            0x01, 0x01, 0x68, 0x00, 0x01, static_cast<std::uint8_t>(last ? 'z' : 'a')};
}

/// Reads quick-reply requests until the burst's last one ("z") and counts them.
std::thread readUntilLastRequest(async::AsyncStream<QZWechatReplyEvent>& stream,
                                 std::atomic<std::int64_t>& seen) {
    return std::thread([&stream, &seen] {
        while (auto event = stream.next()) {
            seen.fetch_add(1);
            const auto* request = std::get_if<QZWechatReplyEvent::ReplyRequested>(&event->value);
            if (request && request->content == "z") break;
        }
    });
}

/// The heap still held since `before`, and the share of the burst's requests the reader missed.
void recordBurstFigures(benchmark::State& state, std::int64_t before, std::int64_t frames,
                        std::int64_t framesPerRequest, std::int64_t seen) {
    state.counters["heap_kib_held_after_last_request"] =
        static_cast<double>(liveHeapBytes() - before) / 1024.0;
    const auto sent = static_cast<double>(frames / framesPerRequest);
    state.counters["requests_missed_pct"] = 100.0 * (sent - static_cast<double>(seen)) / sent;
}

void BM_BurstWithOneReader(benchmark::State& state) {
    const auto frames = state.range(0);
    constexpr std::int64_t kFramesPerRequest = 100;
    auto& s = session();
    auto& wearable = fleet().wearables.front();
    for (auto _ : state) {
        settle();
        auto stream = s->wechatReply()->events();
        std::atomic<std::int64_t> seen{0};
        const auto before = liveHeapBytes();
        auto reader = readUntilLastRequest(stream, seen);
        for (std::int64_t i = 1; i <= frames; ++i) {
            wearable->sendFrame(i % kFramesPerRequest == 0 ? replyRequest(i == frames) : kOtherFrame);
        }
        reader.join();
        recordBurstFigures(state, before, frames, kFramesPerRequest, seen.load());
    }
}
BENCHMARK(BM_BurstWithOneReader)
    ->Arg(20'000)
    ->Arg(200'000)
    ->ArgNames({"frames"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EmittedBurstWithOneReader(benchmark::State& state) {
    const auto frames = state.range(0);
    constexpr std::int64_t kFramesPerRequest = 100;
    const QZBLESessionID id("S1");
    const Bytes other(20, 0x5A);
    for (auto _ : state) {
        auto events = std::make_shared<QZBLEEventStream>();
        const WechatReplyService service(id, nullptr, events);
        auto stream = service.events();
        std::atomic<std::int64_t> seen{0};
        const auto before = liveHeapBytes();
        auto reader = readUntilLastRequest(stream, seen);
        for (std::int64_t i = 1; i <= frames; ++i) {
            events->emit(QZBLEEvent{QZBLEEvent::SessionRawDataReceived{id, other}});
            events->emit(QZBLEEvent{QZBLEEvent::RawDataReceived{other}});
            if (i % kFramesPerRequest != 0) continue;
            const QZWechatReplyEvent request{
                QZWechatReplyEvent::ReplyRequested{"h", i == frames ? "z" : "a", 1}};
            events->emit(QZBLEEvent{QZBLEEvent::SessionDeviceEvent{
                id, QZBLEDeviceEvent{QZBLEDeviceEvent::WechatReply{request}}}});
        }
        reader.join();
        recordBurstFigures(state, before, frames, kFramesPerRequest, seen.load());
    }
}
BENCHMARK(BM_EmittedBurstWithOneReader)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Arg(200'000)
    ->ArgNames({"frames"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qzble::bench

BENCHMARK_MAIN();
