/*
 * Hands out per-peripheral generations: stored 3 with floor 7 returns 7 and stores 8; with floor 2
 * returns 3 and stores 4.
 */
#include "qzble/link/PeripheralGenerationSequence.hpp"

namespace qzble {

std::uint64_t PeripheralGenerationSequence::next(const UUID& peripheralID,
                                                 std::optional<std::uint64_t> floor) {
    std::uint64_t& stored = nextByPeripheralID[peripheralID];
    const std::uint64_t result = floor && *floor > stored ? *floor : stored;
    stored = result + 1;
    return result;
}

}  // namespace qzble
