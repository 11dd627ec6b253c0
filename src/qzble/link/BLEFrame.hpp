#pragma once

#include <cstdint>
#include <vector>

#include "qzble/link/BLECommandID.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// One inbound frame, parsed. The declared length is kept as read and never checked against the
/// real size: consumers that depend on it compare it with the payload themselves.
struct BLEFrame {
    BLEFrameHeader header = BLEFrameHeader::standard;
    std::int64_t declaredLength = 0;
    std::uint8_t channel = 0;
    std::uint8_t command = 0;
    /// Bytes 5 to the end of the input (not cut to `declaredLength`).
    Bytes payload;
    /// The whole input, unchanged.
    Bytes rawData;

    friend bool operator==(const BLEFrame&, const BLEFrame&) = default;
};

}  // namespace qzble
