#include "qzble/link/BLECommandBuilder.hpp"

#include "qzble/link/BLECommandID.hpp"
#include "qzble/support/ByteWriter.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {

constexpr double kSystemCommandTimeout = 5.0;
constexpr std::size_t kMaxPacketLessFrame = 20;
constexpr std::size_t kPairingNameCharacters = 13;
constexpr std::size_t kMaxCountedBytes = 255;

BLECommand expecting(Bytes frame, std::uint8_t command, std::optional<std::uint8_t> header = std::nullopt) {
    return BLECommandBuilder::fixedCommand(std::move(frame), false, true, header, command);
}

std::uint8_t flag(bool value) { return value ? 0x01 : 0x00; }

}  // namespace

BLECommand BLECommandBuilder::fixedCommand(Bytes frame, bool requiresPacketizing, bool expectsResponse,
                                           std::optional<std::uint8_t> expectedResponseHeader,
                                           std::optional<std::uint8_t> expectedResponseCommand) {
    return BLECommand{std::move(frame),       requiresPacketizing,     expectsResponse,
                      expectedResponseHeader, expectedResponseCommand, kSystemCommandTimeout};
}

BLECommand BLECommandBuilder::bondSystem() const { return expecting({0xAB, 0x00, 0x04, 0xFF, 0x21, 0x80, 0x00}, 0x21); }

BLECommand BLECommandBuilder::batteryLevel() const {
    return expecting({0xAB, 0x00, 0x04, 0xFF, 0x91, 0x80, 0x01}, 0x91);
}

BLECommand BLECommandBuilder::temperatureVersion() const {
    return expecting({0xAB, 0x00, 0x04, 0xFF, 0x9B, 0x80, 0x01}, 0x9B);
}

BLECommand BLECommandBuilder::classicBluetoothConnectionStatus() const {
    return expecting({0xAB, 0x00, 0x03, 0xFF, 0xA6, 0x80}, 0xA6);
}

BLECommand BLECommandBuilder::deviceSN() const { return expecting({0xAB, 0x00, 0x03, 0xFF, 0xAA, 0x80}, 0xAA); }

BLECommand BLECommandBuilder::deviceSize() const {
    return expecting({0xEA, 0x00, 0x03, 0x00, 0x14, 0x01}, 0x14, 0xEA);
}

BLECommand BLECommandBuilder::phoneSystem(std::uint8_t area) const {
    return expecting({0xAB, 0x00, 0x05, 0xFF, 0x20, 0x80, 0x02, area}, 0x20);
}

BLECommand BLECommandBuilder::bindDeviceType(std::uint8_t area) const { return phoneSystem(area); }

BLECommand BLECommandBuilder::version(bool isConnectionRequest) const {
    return expecting({0xAB, 0x00, 0x05, 0xFF, 0x92, 0x80, 0x01, flag(isConnectionRequest)}, 0x92);
}

BLECommand BLECommandBuilder::phoneMTU(bool isGetMtu) const {
    return expecting({0xAB, 0x00, 0x04, 0xFF, 0xA7, 0x80, flag(isGetMtu)}, 0xA7);
}

BLECommand BLECommandBuilder::firstConnectionPairing(std::uint8_t status, const std::string& phoneName,
                                                     const std::string& userID) const {
    // Each part has a one-byte count. A part longer than 255 bytes is cut at a character
    // boundary so that the device never receives a broken UTF-8 sequence.
    const std::string name =
        utf8PrefixFittingBytes(graphemePrefix(phoneName, kPairingNameCharacters), kMaxCountedBytes);
    const std::string user = utf8PrefixFittingBytes(userID, kMaxCountedBytes, TextCut::codePoints);
    const std::size_t length = name.size() + user.size() + 6;
    ByteWriter writer;
    writer.appendU8(0xAB)
        .appendU16(static_cast<std::uint16_t>(length))
        .appendU8(0xFF)
        .appendU8(rawValue(BLECommandID::firstConnectionPairing))
        .appendU8(0x80)
        .appendU8(status)
        .appendU8(static_cast<std::uint8_t>(name.size()))
        .appendUtf8(name)
        .appendU8(static_cast<std::uint8_t>(user.size()))
        .appendUtf8(user);
    const bool packetized = writer.size() > kMaxPacketLessFrame;
    return fixedCommand(writer.take(), packetized, false, std::nullopt, std::nullopt);
}

BLECommand BLECommandBuilder::unbindRequest(const std::string& phoneName) const {
    return firstConnectionPairing(2, phoneName, "0");
}

}  // namespace qzble
