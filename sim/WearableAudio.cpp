/*
 * Builds audio stream packets the way the device sends them and hands them to a sink. It also
 * records each answer the phone writes on the file-trans channel. sendStream sends one A2 header,
 * then A4 data packets in order. waitForAnswers blocks on a condition variable that write signals.
 */
#include "sim/WearableAudio.hpp"

#include <algorithm>
#include <chrono>

#include "sim/VirtualWearable.hpp"

namespace qzble::sim {

namespace {

// Writes the low `bytes` bytes of `value`, most significant first, and drops any higher bytes:
// 0x0102 with bytes 2 gives 01 02.
void appendBigEndian(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes AudioFrames::streamHeader(std::uint32_t streamId, std::uint16_t type, std::uint16_t packageSize,
                                std::uint32_t fileSize) {
    Bytes out{0xA2};
    appendBigEndian(out, streamId, 4);
    appendBigEndian(out, type, 2);
    appendBigEndian(out, packageSize, 2);
    appendBigEndian(out, fileSize, 4);
    return out;
}

Bytes AudioFrames::streamData(std::uint32_t streamId, std::uint16_t index, std::uint8_t status,
                              ByteView payload) {
    Bytes out{0xA4};
    appendBigEndian(out, streamId, 4);
    appendBigEndian(out, index, 2);
    out.push_back(status);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::shared_ptr<WearableAudio> WearableAudio::install(const std::shared_ptr<VirtualWearable>& wearable) {
    // The sink holds the wearable weakly, so the audio does not keep it on the air; once it is
    // gone, packets are dropped.
    std::weak_ptr<VirtualWearable> weak = wearable;
    return std::make_shared<WearableAudio>([weak](const Bytes& packet) {
        if (auto strong = weak.lock()) strong->sendNotification(packet);
    });
}

void WearableAudio::sendStream(const AudioStreamPlan& plan) {
    send(AudioFrames::streamHeader(plan.streamId, plan.type, plan.packageSize,
                                   static_cast<std::uint32_t>(plan.audio.size())));
    // Bytes per data packet, at least 1 so the loop always advances. The index moves by the pieces
    // a packet holds, rounded up. Example: package size 80, two pieces a packet and 250 bytes give
    // packets of 160 and 90 bytes at indexes 0 and 2, and the next index would be 4.
    const std::size_t packetBytes = std::max<std::size_t>(1, plan.packageSize * plan.piecesPerPacket);
    const ByteView audio(plan.audio);
    std::uint16_t index = plan.firstIndex;
    std::size_t packet = 0;
    for (std::size_t offset = 0; offset < audio.size(); offset += packetBytes, ++packet) {
        const auto chunk = audio.subspan(offset, std::min(packetBytes, audio.size() - offset));
        const bool last = offset + chunk.size() == audio.size();
        const std::uint8_t status = last && plan.endStatus ? *plan.endStatus : 0;
        // A skipped packet still advances the index, which leaves the gap in the numbering. Empty
        // audio sends only the header.
        if (plan.skipPacket != packet) send(AudioFrames::streamData(plan.streamId, index, status, chunk));
        const std::size_t pieces =
            (chunk.size() + plan.packageSize - 1) / std::max<std::size_t>(1, plan.packageSize);
        index = static_cast<std::uint16_t>(index + pieces);
    }
}

void WearableAudio::enable() {
    std::lock_guard lock(mutex_);
    enabled_ = true;
}

void WearableAudio::disable() {
    std::lock_guard lock(mutex_);
    enabled_ = false;
}

void WearableAudio::write(const Bytes& data, std::int64_t) {
    {
        std::lock_guard lock(mutex_);
        answers_.push_back(data);
    }
    changed_.notify_all();
}

std::vector<Bytes> WearableAudio::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

bool WearableAudio::channelEnabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

bool WearableAudio::waitForAnswers(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_.size() >= count; });
}

}  // namespace qzble::sim
