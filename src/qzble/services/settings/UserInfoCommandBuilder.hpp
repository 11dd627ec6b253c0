#pragma once

#include <cstdint>
#include <string>

#include "qzble/link/BLECommand.hpp"

namespace qzble {

/// Builds the user-information frames. Stateless and pure; usable from any thread. So far it
/// holds the contact frames. Values a frame cannot carry are refused with
/// `QZBLEError::protocolInvalidMessage`.
struct UserInfoCommandBuilder {
    /// AB 00 05 FF A5 80 sosIndex countNumber; both 0-255.
    BLECommand sendSOSContact(std::int64_t sosIndex, std::int64_t countNumber) const;
    /// AB len FF A2 slot name (UTF-8); packetized above 20 bytes.
    BLECommand sendContactName(const std::string& name, std::int64_t index, std::int64_t type) const;
    /// AB len FF A3 slot count digits; packetized above 20 bytes. At most 255 characters are
    /// left once the number is filtered.
    BLECommand sendContactPhone(const std::string& phone, std::int64_t index, std::int64_t type) const;

    /// Types 1, 2 and 3 mark slots of their own (FE, FF, FD); any other type gives the index,
    /// clamped to 0-255.
    static std::uint8_t contactSlot(std::int64_t index, std::int64_t type);
    /// The characters of a phone number the device receives: "+" (as "A") and decimal digits of
    /// any script (as ASCII digits), a leading "+86" dropped.
    static std::string phoneCharacters(const std::string& phone);
    /// One byte per pair of characters read as two decimal digits (a pair that is not gives 0),
    /// and for an odd count the last character's digit value (or 0).
    static Bytes phoneNumberBytes(const std::string& characters);
};

}  // namespace qzble
