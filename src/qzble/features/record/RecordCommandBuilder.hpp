#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qzble/features/record/RecordEvent.hpp"

namespace qzble {

/// Commands and device frames of the recording stream text (extended command 0x17, keys 0x01, 0x02).
struct RecordCommandBuilder {
    /// Decodes one inbound frame; an empty list for anything that is not a recording report.
    static std::vector<RecordEvent> parseResponse(std::span<const std::uint8_t> frame);
};

}  // namespace qzble
