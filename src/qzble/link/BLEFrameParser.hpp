#pragma once

#include <cstdint>
#include <optional>

#include "qzble/link/BLEFrame.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Stateless parser of one whole (already reassembled) frame.
struct BLEFrameParser {
    /// No frame for input shorter than 5 bytes or a header other than 0xAB / 0xEA.
    std::optional<BLEFrame> parse(ByteView data) const;
};

}  // namespace qzble
