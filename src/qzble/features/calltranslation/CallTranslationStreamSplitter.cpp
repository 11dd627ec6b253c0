/*
 * Cuts an audio-channel packet into near and far Opus payloads by searching each side's header
 * independently and taking the fixed-size payload after it, then wraps the result as a device
 * event for callers that want one.
 */
#include "qzble/features/calltranslation/CallTranslationStreamSplitter.hpp"

#include <algorithm>

#include "qzble/support/ByteReader.hpp"

namespace qzble {

namespace {

/// The payload after the first occurrence of `header`, when a whole one follows it.
std::optional<Bytes> payloadAfter(ByteView packet, const std::array<std::uint8_t, 3>& header) {
    // Only the first occurrence counts; a later copy of the header is never tried, even when the
    // first one has too few bytes after it.
    const auto found = std::search(packet.begin(), packet.end(), header.begin(), header.end());
    if (found == packet.end()) return std::nullopt;
    const auto start = static_cast<std::size_t>(found - packet.begin()) + header.size();
    // With a header at offset 0, the payload is bytes 3 to 82, so the packet needs at least 83
    // bytes; a shorter tail gives no payload for that side.
    const auto payload = ByteReader(packet).viewAt(start, CallTranslationStreamSplitter::opusPayloadBytes);
    if (!payload) return std::nullopt;
    return Bytes(payload->begin(), payload->end());
}

}  // namespace

std::optional<CallTranslationAudioFrame> CallTranslationStreamSplitter::split(ByteView packet) const {
    if (packet.empty()) return std::nullopt;
    CallTranslationAudioFrame frame{payloadAfter(packet, nearHeader), payloadAfter(packet, farHeader)};
    // A frame may carry just one side; it is dropped only when both searches fail.
    if (!frame.nearOpus && !frame.farOpus) return std::nullopt;
    return frame;
}

std::optional<CallTranslationDeviceEvent> CallTranslationStreamSplitter::splitEvent(ByteView packet) const {
    auto frame = split(packet);
    if (!frame) return std::nullopt;
    return CallTranslationDeviceEvent{CallTranslationDeviceEvent::AudioFrame{std::move(*frame)}};
}

}  // namespace qzble
