/*
 * Assembles the fixed system commands as complete frames through the frame codec. Legacy queries
 * place the legacy marker before their arguments in a standard frame and expect a response
 * carrying the same command byte. Every command takes the 5-second time-out from `fixedCommand`.
 * Pairing and time-zone commands carry text, so each text part is capped to fit its one-byte
 * count, and the frame is packetized only when `needsPacketizing` says so. `calendar` decides how
 * `currentTime` reads the date.
 */
#include "qzble/link/BLECommandBuilder.hpp"

#include "qzble/link/BLECommandID.hpp"
#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/support/ByteWriter.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {

constexpr double kSystemCommandTimeout = 5.0;
constexpr std::size_t kPairingNameCharacters = 13;
constexpr std::size_t kMaxCountedBytes = 255;

/// A standard frame of the legacy form: the command, the 0x80 marker, then the arguments.
Bytes legacyFrame(BLECommandID command, std::initializer_list<std::uint8_t> arguments = {}) {
    Bytes payload{frame::kLegacyMarker};
    payload.insert(payload.end(), arguments);
    return frame::standardFrame(rawValue(command), payload);
}

/// A legacy query answered by a standard frame with the same command.
BLECommand expecting(BLECommandID command, std::initializer_list<std::uint8_t> arguments = {}) {
    // The expected header is left absent, so response matching falls back to byte 0 of this frame,
    // which is the standard header.
    return BLECommandBuilder::fixedCommand(legacyFrame(command, arguments), false, true, std::nullopt,
                                           rawValue(command));
}

std::uint8_t byteOf(std::optional<std::int64_t> value, std::int64_t fallback) {
    // An absent field takes the fallback, and the value is cut to its low byte.
    return static_cast<std::uint8_t>(value.value_or(fallback));
}

}  // namespace

BLECommand BLECommandBuilder::fixedCommand(Bytes frame, bool requiresPacketizing, bool expectsResponse,
                                           std::optional<std::uint8_t> expectedResponseHeader,
                                           std::optional<std::uint8_t> expectedResponseCommand) {
    return BLECommand{std::move(frame),       requiresPacketizing,     expectsResponse,
                      expectedResponseHeader, expectedResponseCommand, kSystemCommandTimeout};
}

BLECommand BLECommandBuilder::bondSystem() const {
    return expecting(BLECommandID::bondSystem, {0x00});
}

BLECommand BLECommandBuilder::batteryLevel() const {
    return expecting(BLECommandID::batteryLevel, {0x01});
}

BLECommand BLECommandBuilder::temperatureVersion() const {
    return expecting(BLECommandID::temperatureVersion, {0x01});
}

BLECommand BLECommandBuilder::classicBluetoothConnectionStatus() const {
    return expecting(BLECommandID::classicBluetoothConnectionStatus);
}

BLECommand BLECommandBuilder::deviceSN() const {
    return expecting(BLECommandID::deviceSN);
}

BLECommand BLECommandBuilder::deviceSize() const {
    const auto command = rawValue(BLEExtendedCommandID::deviceInfo);
    // The extended header and deviceInfo command are given explicitly as the response key rather
    // than read from the frame's bytes 0 and 4.
    return fixedCommand(frame::extendedFrame(frame::kFeatureChannel, command, Bytes{0x01}), false, true,
                        frame::kExtendedHeader, command);
}

BLECommand BLECommandBuilder::phoneSystem(std::uint8_t area) const {
    return expecting(BLECommandID::bindDeviceType, {0x02, area});
}

BLECommand BLECommandBuilder::bindDeviceType(std::uint8_t area) const {
    return phoneSystem(area);
}

BLECommand BLECommandBuilder::version(bool isConnectionRequest) const {
    return expecting(BLECommandID::version, {0x01, commands::flag(isConnectionRequest)});
}

BLECommand BLECommandBuilder::phoneMTU(bool isGetMtu) const {
    return expecting(BLECommandID::phoneMTU, {commands::flag(isGetMtu)});
}

BLECommand BLECommandBuilder::firstConnectionPairing(std::uint8_t status, const std::string& phoneName,
                                                     const std::string& userID) const {
    // Each part has a one-byte count. A part longer than 255 bytes is cut at a character
    // boundary so that the device never receives a broken UTF-8 sequence.
    const std::string name =
        utf8PrefixFittingBytes(graphemePrefix(phoneName, kPairingNameCharacters), kMaxCountedBytes);
    // The user ID has no character limit; it is cut only at code points to fit 255 bytes.
    const std::string user = utf8PrefixFittingBytes(userID, kMaxCountedBytes, TextCut::codePoints);
    ByteWriter payload;
    payload.appendU8(frame::kLegacyMarker)
        .appendU8(status)
        .appendU8(static_cast<std::uint8_t>(name.size()))
        .appendUtf8(name)
        .appendU8(static_cast<std::uint8_t>(user.size()))
        .appendUtf8(user);
    Bytes pairing = frame::standardFrame(rawValue(BLECommandID::firstConnectionPairing), payload.bytes());
    const bool packetized = commands::needsPacketizing(pairing);
    // Packetizing is decided from the finished frame. With expectsResponse false, the queue ends
    // this command as soon as it is written.
    return fixedCommand(std::move(pairing), packetized, false, std::nullopt, std::nullopt);
}

BLECommandBuilder::Calendar BLECommandBuilder::gregorianCalendar() {
    return [](std::chrono::system_clock::time_point instant, const TimeZone& zone) {
        const CalendarComponents c = zone.components(instant);
        return DateComponents{c.year, c.month, c.day, c.hour, c.minute, c.second};
    };
}

std::vector<BLECommand> BLECommandBuilder::currentTime(std::chrono::system_clock::time_point date,
                                                       const TimeZone& timeZone) const {
    // Without a calendar every field is absent, so the device receives the defaults 2000-01-01
    // 00:00:00.
    const DateComponents fields = calendar ? calendar(date, timeZone) : DateComponents{};
    // The date payload is the legacy marker and a zero byte, then a 16-bit year and five single
    // bytes.
    ByteWriter dateTime(Bytes{frame::kLegacyMarker, 0x00});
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
    // Worked values: +5:30 is 19800 s, giving 330 minutes, sign 0, magnitude 330. −3:30 is −12600
    // s, giving −210 minutes, sign 1, magnitude 210. +30 s truncates to 0 minutes, giving sign 1
    // and magnitude 0.
    const auto magnitude = static_cast<std::uint16_t>(minutes < 0 ? -minutes : minutes);
    // IANA identifiers are short ASCII; the cap only keeps the count byte honest.
    const std::string identifier =
        utf8PrefixFittingBytes(timeZone.identifier(), kMaxCountedBytes, TextCut::codePoints);
    ByteWriter zone;
    zone.appendU8(0x01)
        .appendU8(sign)
        .appendU16(magnitude)
        .appendU8(static_cast<std::uint8_t>(identifier.size()))
        .appendUtf8(identifier);
    Bytes dateFrame = frame::standardFrame(rawValue(BLECommandID::currentTime), dateTime.bytes());
    // The zone goes in the extended header on the system channel, like the settings frames.
    Bytes zoneFrame = frame::extendedFrame(frame::kSystemChannel, rawValue(BLEExtendedCommandID::currentTime),
                                           zone.bytes());
    const bool zonePacketized = commands::needsPacketizing(zoneFrame);
    // The date frame is never packetized and the zone frame only when needed; neither one waits
    // for a response.
    return {fixedCommand(std::move(dateFrame), false, false, std::nullopt, std::nullopt),
            fixedCommand(std::move(zoneFrame), zonePacketized, false, std::nullopt, std::nullopt)};
}

BLECommand BLECommandBuilder::unbindRequest(const std::string& phoneName) const {
    // Status 2 with the user ID "0" turns the pairing frame into an unbind request.
    return firstConnectionPairing(2, phoneName, "0");
}

}  // namespace qzble
