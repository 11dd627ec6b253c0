#pragma once

// Positional reads of inbound device frames, shared by the device-event parser and the feature
// decoders. Every caller checks the frame length before it reads; the assertions only catch a
// decoder that forgot to.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

#include "qzble/support/Bytes.hpp"

namespace qzble::detail {

inline std::int64_t u8At(ByteView frame, std::size_t index) {
    assert(index < frame.size());
    return frame[index];
}

inline std::int64_t be16At(ByteView frame, std::size_t index) {
    assert(index + 2 <= frame.size());
    return (std::int64_t{frame[index]} << 8) | frame[index + 1];
}

inline std::uint32_t be32At(ByteView frame, std::size_t index) {
    assert(index + 4 <= frame.size());
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | frame[index + i];
    return value;
}

inline std::uint64_t be64At(ByteView frame, std::size_t index) {
    assert(index + 8 <= frame.size());
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | frame[index + i];
    return value;
}

/// True when byte `index` exists and equals 1: the device's encoding of a switch that is on.
inline bool flagAt(ByteView frame, std::size_t index) { return index < frame.size() && frame[index] == 1; }

/// The bytes from `from` to the end; empty when `from` is at or past the end.
inline ByteView tailFrom(ByteView frame, std::size_t from) {
    return from >= frame.size() ? ByteView{} : frame.subspan(from);
}

/// The bytes from `from` to the end as text; empty when there are none or they are not valid
/// UTF-8 (a device that sends broken text gets no half-decoded string).
std::string utf8TailOrEmpty(ByteView frame, std::size_t from);

}  // namespace qzble::detail
