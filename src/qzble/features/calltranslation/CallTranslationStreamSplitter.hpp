#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qzble/model/CallTranslationDeviceEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Cuts one packet of the call-translation audio channel into its near-side and far-side Opus
/// payloads. Each side is the fixed-size payload after the first occurrence of its header
/// anywhere in the packet; the two searches are independent, so the headers may overlap.
/// Stateless; safe to share.
class CallTranslationStreamSplitter {
  public:
    static constexpr std::array<std::uint8_t, 3> nearHeader{0xAA, 0xBB, 0xCC};
    static constexpr std::array<std::uint8_t, 3> farHeader{0xBB, 0xCC, 0xDD};
    static constexpr std::size_t opusPayloadBytes = 80;

    /// Nothing when neither side has a header followed by a whole payload.
    std::optional<CallTranslationAudioFrame> split(ByteView packet) const;
    /// `audioFrame` of `split`.
    std::optional<CallTranslationDeviceEvent> splitEvent(ByteView packet) const;
};

}  // namespace qzble
