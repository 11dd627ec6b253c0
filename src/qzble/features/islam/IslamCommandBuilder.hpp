#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qzble/features/islam/QZIslamEvent.hpp"

namespace qzble {

/// Commands and device frames of the religious-practice features (extended command 0x06).
struct IslamCommandBuilder {
    /// Decodes one inbound frame; an empty list for anything that is not a religious-practice request.
    static std::vector<QZIslamEvent> parseResponse(std::span<const std::uint8_t> frame);
};

}  // namespace qzble
