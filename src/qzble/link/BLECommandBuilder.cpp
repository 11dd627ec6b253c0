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

std::uint8_t byteOf(std::optional<std::int64_t> value, std::int64_t fallback) {
    return static_cast<std::uint8_t>(value.value_or(fallback));
}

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

BLECommandBuilder::Calendar BLECommandBuilder::gregorianCalendar() {
    return [](std::chrono::system_clock::time_point instant, const TimeZone& zone) {
        const CalendarComponents c = zone.components(instant);
        return DateComponents{c.year, c.month, c.day, c.hour, c.minute, c.second};
    };
}

std::vector<BLECommand> BLECommandBuilder::currentTime(std::chrono::system_clock::time_point date,
                                                       const TimeZone& timeZone) const {
    const DateComponents fields = calendar ? calendar(date, timeZone) : DateComponents{};
    ByteWriter dateTime(Bytes{0xAB, 0x00, 0x0B, 0xFF, rawValue(BLECommandID::currentTime), 0x80, 0x00});
    dateTime.appendU16(static_cast<std::uint16_t>(fields.year.value_or(2000)))
        .appendU8(byteOf(fields.month, 1))
        .appendU8(byteOf(fields.day, 1))
        .appendU8(byteOf(fields.hour, 0))
        .appendU8(byteOf(fields.minute, 0))
        .appendU8(byteOf(fields.second, 0));

    const std::int64_t seconds = timeZone.secondsFromGMT(date);
    const std::int64_t minutes = seconds / 60;  // truncated toward zero
    // East of GMT by at least a whole minute is 0; GMT itself and anything west is 1.
    const std::uint8_t sign = seconds >= 60 ? 0 : 1;
    const auto magnitude = static_cast<std::uint16_t>(minutes < 0 ? -minutes : minutes);
    // IANA identifiers are short ASCII; the cap only keeps the count byte honest.
    const std::string identifier = utf8PrefixFittingBytes(timeZone.identifier(), kMaxCountedBytes, TextCut::codePoints);
    ByteWriter zone;
    zone.appendU8(0xEA)
        .appendU16(static_cast<std::uint16_t>(identifier.size() + 7))
        .appendU8(0xFF)
        .appendU8(rawValue(BLEExtendedCommandID::currentTime))
        .appendU8(0x01)
        .appendU8(sign)
        .appendU16(magnitude)
        .appendU8(static_cast<std::uint8_t>(identifier.size()))
        .appendUtf8(identifier);
    const bool zonePacketized = zone.size() > kMaxPacketLessFrame;
    return {fixedCommand(dateTime.take(), false, false, std::nullopt, std::nullopt),
            fixedCommand(zone.take(), zonePacketized, false, std::nullopt, std::nullopt)};
}

BLECommand BLECommandBuilder::unbindRequest(const std::string& phoneName) const {
    return firstConnectionPairing(2, phoneName, "0");
}

}  // namespace qzble
