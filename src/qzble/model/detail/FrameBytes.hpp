#pragma once

// Positional reads of inbound device frames, shared by the device-event parser and the feature
// decoders. Every caller checks the frame length before it reads; the assertions only catch a
// decoder that forgot to.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qzble::detail {

using FrameView = std::span<const std::uint8_t>;

inline std::int64_t u8At(FrameView frame, std::size_t index) {
    assert(index < frame.size());
    return frame[index];
}

inline std::int64_t be16At(FrameView frame, std::size_t index) {
    assert(index + 2 <= frame.size());
    return (std::int64_t{frame[index]} << 8) | frame[index + 1];
}

inline std::uint32_t be32At(FrameView frame, std::size_t index) {
    assert(index + 4 <= frame.size());
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | frame[index + i];
    return value;
}

inline std::uint64_t be64At(FrameView frame, std::size_t index) {
    assert(index + 8 <= frame.size());
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | frame[index + i];
    return value;
}

/// True when byte `index` exists and equals 1: the device's encoding of a switch that is on.
inline bool flagAt(FrameView frame, std::size_t index) { return index < frame.size() && frame[index] == 1; }

/// The bytes from `from` to the end; empty when `from` is at or past the end.
inline FrameView tailFrom(FrameView frame, std::size_t from) {
    return from >= frame.size() ? FrameView{} : frame.subspan(from);
}

}  // namespace qzble::detail
