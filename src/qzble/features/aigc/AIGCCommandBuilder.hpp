#pragma once

#include <cstdint>
#include <vector>

#include "qzble/features/aigc/AIGCEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Commands and device frames of the generated-content feature (extended command 0x11).
struct AIGCCommandBuilder {
    /// Decodes one inbound frame; an empty list for anything that is not a generated-content request.
    static std::vector<AIGCEvent> parseResponse(ByteView frame);
};

}  // namespace qzble
