#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "qzble/link/BLEFrame.hpp"

namespace qzble {

/// Stateless parser of one whole (already reassembled) frame.
struct BLEFrameParser {
    /// No frame for input shorter than 5 bytes or a header other than 0xAB / 0xEA.
    std::optional<BLEFrame> parse(std::span<const std::uint8_t> data) const;
};

}  // namespace qzble
