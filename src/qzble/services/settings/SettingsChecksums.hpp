#pragma once

#include <cstdint>
#include <string_view>

#include "qzble/support/Bytes.hpp"

// Conversions behind the settings checksums the device compares with the phone's (both are
// CRC-16/MODBUS, `crc16Modbus` of support/Crc16.hpp).
namespace qzble {

/// Each UTF-16 code unit of the text, high byte first; no byte-order mark.
[[nodiscard]] Bytes utf16BigEndianBytes(std::string_view text);

/// The text read two user-perceived characters at a time as one hexadecimal byte. A character
/// without a hexadecimal value (anything but 0-9, a-f, A-F and their full-width forms) reads as
/// 0xF when it is the first of its pair and as 0xFF when it is the second; the last character
/// of an odd count is dropped. Devices compute the user checksum the same way, so the odd rule
/// is part of the protocol.
[[nodiscard]] Bytes bytesFromHexPairs(std::string_view text);

}  // namespace qzble
