/*
 * Formats one-line traffic-log entries for inbound notifications. Each value is first sorted by
 * its first byte: a device-audio packet gets a line of its fixed header fields, and anything else
 * gets a command summary, named through the standard or extended command table, followed by its
 * bytes. Continuation packets skip that check and can have their bytes redacted.
 */
#include "qzble/link/PeripheralRxLog.hpp"

#include <cstdio>

#include "qzble/link/BLECommandID.hpp"
#include "qzble/link/TrafficLogFormatter.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble {

namespace {

// A value whose first byte is this marker is logged as device audio; its fixed 8-byte header is
// the marker, a 4-byte stream ID, a 2-byte sequence and a status byte.
constexpr std::uint8_t kDeviceAudioMarker = 0xA4;
constexpr std::size_t kDeviceAudioHeaderLength = 8;

std::string prefixedHex(std::uint8_t byte) {
    char text[8];
    // Two uppercase hex digits follow 0x, so 10 gives "0x0A"; the 8-byte buffer holds those four
    // characters and the terminator.
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

}  // namespace

std::string rxCommandName(std::uint8_t header, std::uint8_t command) {
    if (header == rawValue(BLEFrameHeader::extended)) {
        const auto extended = fromRawBLEExtendedCommandID(command);
        if (!extended) return "unknownExtended";
        switch (*extended) {
            case BLEExtendedCommandID::currentTime:
                return "syncTimeZone";
            case BLEExtendedCommandID::deviceInfo:
                return "requestDeviceSize";
        }
        // Reached for an enum value the switch does not name.
        return "unknownExtended";
    }
    const auto id = fromRawBLECommandID(command);
    if (!id) return "unknown";
    switch (*id) {
        case BLECommandID::bindDeviceType:
            return "bindDeviceType";
        case BLECommandID::bondSystem:
            return "bondSystem";
        case BLECommandID::firstConnectionPairing:
            return "firstConnectionPairing";
        case BLECommandID::batteryLevel:
            return "batteryLevel";
        case BLECommandID::version:
            return "requestFirmwareVersion";
        case BLECommandID::currentTime:
            return "syncCurrentTime";
        case BLECommandID::temperatureVersion:
            return "requestTemperatureVersion";
        case BLECommandID::audioMAC:
            return "audioMAC";
        case BLECommandID::classicBluetoothConnectionStatus:
            return "requestClassicBluetoothStatus";
        case BLECommandID::phoneMTU:
            return "requestPhoneMTU";
        case BLECommandID::deviceSN:
            return "requestDeviceSN";
    }
    return "unknown";
}

std::string rxFrameSummary(ByteView value) {
    const ByteReader reader(value);
    // A missing header byte logs as 0x00; without a command byte the line stops after the header
    // and gives no length.
    const std::uint8_t header = reader.u8At(frame::kHeaderOffset).value_or(0);
    const auto command = reader.u8At(frame::kCommandOffset);
    if (!command) return "cmd=- name=unknown header=" + prefixedHex(header);
    return "cmd=" + prefixedHex(*command) + " name=" + rxCommandName(header, *command) +
           " header=" + prefixedHex(header) + " len=" + std::to_string(value.size());
}

std::string deviceAudioRxLine(ByteView value) {
    const ByteReader reader(value);
    const auto stream = reader.be32At(1);
    const auto sequence = reader.be16At(5);
    const auto status = reader.u8At(7);
    if (!stream || !sequence || !status) {
        return "RX device-audio malformed=true packetBytes=" + std::to_string(value.size());
    }
    // The stream ID is sent as a signed 32-bit number.
    const auto streamID = static_cast<std::int32_t>(*stream);
    // The status read at offset 7 succeeded, so the size is at least 8 and the payload count
    // cannot wrap: a 10-byte packet gives payloadBytes=2.
    return "RX device-audio streamID=" + std::to_string(streamID) + " sequence=" + std::to_string(*sequence) +
           " status=" + std::to_string(*status) +
           " payloadBytes=" + std::to_string(value.size() - kDeviceAudioHeaderLength) +
           " packetBytes=" + std::to_string(value.size());
}

std::string rxTrafficLine(ByteView value) {
    if (ByteReader(value).byteIs(0, kDeviceAudioMarker)) return deviceAudioRxLine(value);
    return "RX notify " + rxFrameSummary(value) + " bytes=" + trafficHex(value);
}

std::string rxContinuationTrafficLine(ByteView value, bool credentialFrame) {
    // A continuation packet may start with any byte, so there is no audio check; for a credential
    // frame, redactedHex leaves only the leading sequence byte readable.
    return "RX notify " + rxFrameSummary(value) +
           " bytes=" + (credentialFrame ? redactedHex(value, 1) : hexString(value));
}

}  // namespace qzble
