#pragma once

#include <cstdint>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// CRC-16/CCITT-FALSE: polynomial 0x1021, not reflected, initial value 0xFFFF, no final XOR.
/// To checksum data that arrives in chunks, pass the previous result as initial.
[[nodiscard]] std::uint16_t crc16CcittFalse(ByteView data, std::uint16_t initial = 0xFFFF) noexcept;

/// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR.
/// To checksum data that arrives in chunks, pass the previous result as initial.
[[nodiscard]] std::uint16_t crc16Modbus(ByteView data, std::uint16_t initial = 0xFFFF) noexcept;

}  // namespace qzble
