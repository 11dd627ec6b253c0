/*
 * Names the header byte and the system command bytes of the device protocol and converts them both
 * ways. `rawValue` gives the byte of an enum value, and each `fromRaw…` function maps a received
 * byte back, yielding nothing for a byte it does not list. Standard and extended commands are
 * separate enums, so a byte such as 0x93 means currentTime in both tables. Which table applies
 * depends on the function called.
 */
#pragma once

#include <cstdint>
#include <optional>

#include "qzble/support/FrameCodec.hpp"

namespace qzble {

/// Byte 0 of every frame of the device protocol.
enum class BLEFrameHeader : std::uint8_t {
    // The header values come from the codec's constants, so they always equal what the codec
    // writes.
    standard = frame::kStandardHeader,
    extended = frame::kExtendedHeader,
};

/// Command bytes (offset 4) of the standard system frames.
enum class BLECommandID : std::uint8_t {
    // The builder's `phoneSystem` and `bindDeviceType` both send this command byte.
    bindDeviceType = 0x20,
    bondSystem = 0x21,
    firstConnectionPairing = 0xE0,
    batteryLevel = 0x91,
    version = 0x92,
    currentTime = 0x93,
    temperatureVersion = 0x9B,
    audioMAC = 0xA1,
    classicBluetoothConnectionStatus = 0xA6,
    phoneMTU = 0xA7,
    deviceSN = 0xAA,
};

/// Command bytes of the extended system frames.
enum class BLEExtendedCommandID : std::uint8_t {
    currentTime = 0x93,
    deviceInfo = 0x14,
};

constexpr std::uint8_t rawValue(BLEFrameHeader value) {
    return static_cast<std::uint8_t>(value);
}
constexpr std::uint8_t rawValue(BLECommandID value) {
    return static_cast<std::uint8_t>(value);
}
constexpr std::uint8_t rawValue(BLEExtendedCommandID value) {
    return static_cast<std::uint8_t>(value);
}

constexpr std::optional<BLEFrameHeader> fromRawBLEFrameHeader(std::uint8_t raw) {
    switch (raw) {
        case frame::kStandardHeader:
            return BLEFrameHeader::standard;
        case frame::kExtendedHeader:
            return BLEFrameHeader::extended;
        default:
            return std::nullopt;
    }
}

// Each case mirrors one enumerator. A value added to the enum must also be added here, or it
// decodes as nothing.
constexpr std::optional<BLECommandID> fromRawBLECommandID(std::uint8_t raw) {
    switch (raw) {
        case 0x20:
            return BLECommandID::bindDeviceType;
        case 0x21:
            return BLECommandID::bondSystem;
        case 0xE0:
            return BLECommandID::firstConnectionPairing;
        case 0x91:
            return BLECommandID::batteryLevel;
        case 0x92:
            return BLECommandID::version;
        case 0x93:
            return BLECommandID::currentTime;
        case 0x9B:
            return BLECommandID::temperatureVersion;
        case 0xA1:
            return BLECommandID::audioMAC;
        case 0xA6:
            return BLECommandID::classicBluetoothConnectionStatus;
        case 0xA7:
            return BLECommandID::phoneMTU;
        case 0xAA:
            return BLECommandID::deviceSN;
        default:
            return std::nullopt;
    }
}

// Only two bytes are known in the extended table; 0x14 exists only here.
constexpr std::optional<BLEExtendedCommandID> fromRawBLEExtendedCommandID(std::uint8_t raw) {
    switch (raw) {
        case 0x93:
            return BLEExtendedCommandID::currentTime;
        case 0x14:
            return BLEExtendedCommandID::deviceInfo;
        default:
            return std::nullopt;
    }
}

}  // namespace qzble
