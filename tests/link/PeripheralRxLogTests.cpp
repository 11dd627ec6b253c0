/*
 * Checks the one-line summaries written for each incoming notification. Ordinary notifications
 * report byte 4 as the command, give its name and the total byte count, and list the bytes. Frames
 * with header 0xEA look their commands up in a separate table. Packets starting with 0xA4 are
 * summarised as device audio, and some payloads are replaced by a byte count.
 */
#include <gtest/gtest.h>

#include "LinkTestHelpers.hpp"
#include "qzble/link/PeripheralRxLog.hpp"

namespace qzble {
namespace {

using linktest::hex;

TEST(PeripheralRxLogTest, TrafficLines) {
    struct Case {
        const char* value;
        const char* line;
    };
    // With fewer than five bytes there is no command byte, so cmd is - and no len is printed. An
    // audio packet has an 8-byte header: a signed big-endian 32-bit stream ID (FF FF FF FF reads
    // as -1), a big-endian 16-bit sequence and a status byte, followed by the payload. Seven bytes
    // are too few and are marked malformed.
    const Case cases[] = {
        {"AB 00 05 FF 91 80 01 64",
         "RX notify cmd=0x91 name=batteryLevel header=0xAB len=8 bytes=AB 00 05 FF 91 80 01 64"},
        {"EA 00 03 00 14 01",
         "RX notify cmd=0x14 name=requestDeviceSize header=0xEA len=6 bytes=EA 00 03 00 14 01"},
        {"EA 00 03 00 93 01",
         "RX notify cmd=0x93 name=syncTimeZone header=0xEA len=6 bytes=EA 00 03 00 93 01"},
        {"EA 00 03 00 91 01",
         "RX notify cmd=0x91 name=unknownExtended header=0xEA len=6 bytes=EA 00 03 00 91 01"},
        {"AB 00 03 FF 55 01", "RX notify cmd=0x55 name=unknown header=0xAB len=6 bytes=AB 00 03 FF 55 01"},
        {"AB 00 03 FF 93 01",
         "RX notify cmd=0x93 name=syncCurrentTime header=0xAB len=6 bytes=AB 00 03 FF 93 01"},
        {"AB 00 01 FF", "RX notify cmd=- name=unknown header=0xAB bytes=AB 00 01 FF"},
        {"", "RX notify cmd=- name=unknown header=0x00 bytes="},
        {"A4 00 00 00 07 00 2A 00 01 02 03",
         "RX device-audio streamID=7 sequence=42 status=0 payloadBytes=3 packetBytes=11"},
        {"A4 FF FF FF FF FF FF 09",
         "RX device-audio streamID=-1 sequence=65535 status=9 payloadBytes=0 packetBytes=8"},
        {"A4 00 00 00 07 00 2A", "RX device-audio malformed=true packetBytes=7"},
        // Credential-carrying frames never show their payload.
        {"AB 00 06 FF E0 31 32 33",
         "RX notify cmd=0xE0 name=firstConnectionPairing header=0xAB len=8 bytes=AB 00 06 FF E0 <redacted 3 "
         "bytes>"},
        {"02 05 AA BB CC DD EE",
         "RX notify cmd=0xCC name=unknown header=0x02 len=7 bytes=02 05 <redacted 5 bytes>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(rxTrafficLine(hex(c.value)), c.line);
    }
}

TEST(PeripheralRxLogTest, EveryStandardCommandHasItsName) {
    const std::pair<std::uint8_t, const char*> names[] = {
        {0x20, "bindDeviceType"},
        {0x21, "bondSystem"},
        {0xE0, "firstConnectionPairing"},
        {0x91, "batteryLevel"},
        {0x92, "requestFirmwareVersion"},
        {0x93, "syncCurrentTime"},
        {0x9B, "requestTemperatureVersion"},
        {0xA1, "audioMAC"},
        {0xA6, "requestClassicBluetoothStatus"},
        {0xA7, "requestPhoneMTU"},
        {0xAA, "requestDeviceSN"},
        {0x00, "unknown"},
    };
    // Every listed standard command is looked up under header 0xAB, with 0x00 standing for an
    // unlisted command.
    for (const auto& [command, name] : names) EXPECT_EQ(rxCommandName(0xAB, command), name);
    EXPECT_EQ(rxCommandName(0x02, 0x91), "batteryLevel") << "any header but 0xEA reads standard commands";
}

}  // namespace
}  // namespace qzble
