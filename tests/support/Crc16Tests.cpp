/*
 * Checks the table-driven crc16CcittFalse and crc16Modbus against known check values and against
 * plain bit-by-bit versions on random input. It also checks that passing a previous CRC as the
 * second argument continues a computation over data split in two.
 */
#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "qzble/support/Crc16.hpp"

namespace qzble {
namespace {

// Plain bit-by-bit definitions, independent of the table-driven code under test.
std::uint16_t bitwiseCcittFalse(ByteView data) {
    // Starts from 0xFFFF and shifts MSB first through polynomial 0x1021, with no final XOR.
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : data) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int i = 0; i < 8; ++i) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

std::uint16_t bitwiseModbus(ByteView data) {
    // Same start value, but reflected: shifts LSB first with 0xA001, the bit-reversed 0x8005.
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : data) {
        crc = static_cast<std::uint16_t>(crc ^ byte);
        for (int i = 0; i < 8; ++i) {
            crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
    }
    return crc;
}

TEST(Crc16, KnownValues) {
    struct Case {
        const char* name;
        Bytes data;
        std::uint16_t ccittFalse;
        std::uint16_t modbus;
    };
    const std::string_view check = "123456789";
    // Empty input must return the start value 0xFFFF unchanged for both variants.
    const Case cases[] = {
        {"catalogue check", Bytes(check.begin(), check.end()), 0x29B1, 0x4B37},
        {"empty", {}, 0xFFFF, 0xFFFF},
        {"single zero byte", {0x00}, 0xE1F0, 0x40BF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crc16CcittFalse(c.data), c.ccittFalse);
        EXPECT_EQ(crc16Modbus(c.data), c.modbus);
    }
}

TEST(Crc16, TablesAgreeWithTheBitwiseDefinitionAndUpdateIncrementally) {
    // A fixed seed keeps the random data the same on every run.
    std::mt19937 random(12345);
    for (std::size_t length : {1u, 2u, 31u, 256u, 1000u}) {
        SCOPED_TRACE(length);
        Bytes data(length);
        for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
        EXPECT_EQ(crc16CcittFalse(data), bitwiseCcittFalse(data));
        EXPECT_EQ(crc16Modbus(data), bitwiseModbus(data));

        const ByteView all(data);
        // For length 1 the cut is 0, so the first part is empty and the seed passed on is 0xFFFF.
        const std::size_t cut = length / 3;
        EXPECT_EQ(crc16CcittFalse(all.subspan(cut), crc16CcittFalse(all.first(cut))), crc16CcittFalse(all));
        EXPECT_EQ(crc16Modbus(all.subspan(cut), crc16Modbus(all.first(cut))), crc16Modbus(all));
    }
}

}  // namespace
}  // namespace qzble
