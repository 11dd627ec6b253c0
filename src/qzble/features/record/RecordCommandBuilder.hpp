#pragma once

#include <cstdint>
#include <vector>

#include "qzble/features/record/RecordEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Commands and device frames of the recording stream text (extended command 0x17, keys 0x01, 0x02).
struct RecordCommandBuilder {
    /// Decodes one inbound frame; an empty list for anything that is not a recording report.
    static std::vector<RecordEvent> parseResponse(ByteView frame);
};

}  // namespace qzble
