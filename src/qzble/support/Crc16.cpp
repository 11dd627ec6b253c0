/*
 * Computes two 16-bit CRCs one byte at a time through 256-entry tables built at compile time, one
 * for the MSB-first register and one for the reflected LSB-first register. Each entry is what
 * eight bit steps leave in the register for that byte, so each loop does a single lookup per input
 * byte.
 */
#include "qzble/support/Crc16.hpp"

#include <array>

namespace qzble {

namespace {

using Table = std::array<std::uint16_t, 256>;

// Register after shifting one byte through the MSB-first register, eight bits at a time.
constexpr Table makeMsbFirstTable(std::uint16_t polynomial) {
    Table table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        auto crc = static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ polynomial : crc << 1);
        }
        table[byte] = crc;
    }
    return table;
}

// The same for the reflected (LSB-first) register.
constexpr Table makeLsbFirstTable(std::uint16_t reflectedPolynomial) {
    Table table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        auto crc = static_cast<std::uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ reflectedPolynomial : crc >> 1);
        }
        table[byte] = crc;
    }
    return table;
}

constexpr Table kCcittTable = makeMsbFirstTable(0x1021);
constexpr Table kModbusTable = makeLsbFirstTable(0xA001);

// Known entries pin each table to its bit order: byte 1 enters as 0x0100, reaches 0x8000 after
// seven shifts, and the eighth leaves exactly the polynomial 0x1021.
static_assert(kCcittTable[1] == 0x1021);
static_assert(kModbusTable[1] == 0xC0C1);

}  // namespace

std::uint16_t crc16CcittFalse(ByteView data, std::uint16_t initial) noexcept {
    std::uint16_t crc = initial;
    for (std::uint8_t byte : data) {
        // The register's top byte XOR the input byte picks the entry, and the low byte shifts up
        // to meet it; the MODBUS loop below mirrors this with the low byte and a right shift.
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCcittTable[((crc >> 8) ^ byte) & 0xFF]);
    }
    return crc;
}

std::uint16_t crc16Modbus(ByteView data, std::uint16_t initial) noexcept {
    std::uint16_t crc = initial;
    for (std::uint8_t byte : data) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kModbusTable[(crc ^ byte) & 0xFF]);
    }
    return crc;
}

}  // namespace qzble
