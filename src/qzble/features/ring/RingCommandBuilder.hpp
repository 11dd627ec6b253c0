#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzble/link/BLECommand.hpp"

namespace qzble {

/// One custom ring tone as the device lists it; only the low 32 bits of `typeID` travel.
struct CustomRingListItem {
    std::int64_t typeID = 0;
    std::string name;

    friend bool operator==(const CustomRingListItem&, const CustomRingListItem&) = default;
};

/// Builder of the ring-tone answers and requests (extended command 0x18); stateless. None of
/// its commands expects an answer. One-byte arguments are clamped to 0-255.
struct RingCommandBuilder {
    /// Count, page, then per item its type ID (four bytes) and its UTF-8 name, with nothing
    /// between items. Refuses a list of more than 255 items, whose count the device could not
    /// read, and a frame the length field cannot count.
    BLECommand sendRingList(std::int64_t page, const std::vector<CustomRingListItem>& items) const;
    BLECommand sendPlayStatus(std::int64_t operation, std::int64_t typeID, std::int64_t musicID) const;
    BLECommand sendRingState(std::int64_t state, std::int64_t code, std::int64_t typeID,
                             std::int64_t musicID) const;
    BLECommand queryCurrentRing() const;
};

}  // namespace qzble
