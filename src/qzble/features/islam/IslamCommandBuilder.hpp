#pragma once

#include <cstdint>
#include <vector>

#include "qzble/features/islam/QZIslamEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Commands and device frames of the religious-practice features (extended command 0x06).
struct IslamCommandBuilder {
    /// Decodes one inbound frame; an empty list for anything that is not a religious-practice request.
    static std::vector<QZIslamEvent> parseResponse(ByteView frame);
};

}  // namespace qzble
