#pragma once

// Frame assembly and argument conversion shared by the settings builders and services.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble::settings_detail {

inline constexpr std::uint8_t kStandardHeader = 0xAB;
inline constexpr std::uint8_t kExtendedHeader = 0xEA;
inline constexpr std::uint8_t kLegacyChannel = 0xFF;
inline constexpr std::uint8_t kFeatureChannel = 0x00;
inline constexpr std::uint8_t kLegacyMarker = 0x80;
inline constexpr std::uint8_t kSettingsMarker = 0x01;
inline constexpr double kCommandTimeout = 5.0;
/// Longest frame the link writes without cutting it into packets.
inline constexpr std::size_t kSinglePacketLimit = 20;

/// Header, 16-bit length of everything after byte 2, channel, command, payload. Refuses a
/// payload the length field cannot describe.
Bytes buildFrame(std::uint8_t header, std::uint8_t channel, std::uint8_t command, ByteView payload);

BLECommand command(Bytes data, bool expectsResponse, std::optional<std::uint8_t> expectedHeader,
                   std::optional<std::uint8_t> expectedCommand);

/// AB .. FF cmd: no response, matched by its command byte.
BLECommand legacySetter(std::uint8_t cmd, ByteView payload);
/// AB .. FF cmd: awaits the answer with the same command byte.
BLECommand legacyQuery(std::uint8_t cmd, ByteView payload);
/// EA .. FF cmd (settings family): no response, any extended frame matches.
BLECommand settingsFrame(std::uint8_t cmd, ByteView payload);
/// EA .. 00 cmd (feature family): no response, any extended frame matches.
BLECommand featureFrame(std::uint8_t cmd, ByteView payload);
/// Variable-length frames: cut into packets only when one write cannot hold them.
inline bool needsPacketizing(const Bytes& data) {
    return data.size() > kSinglePacketLimit;
}

inline std::uint8_t flag(bool value) {
    return value ? 0x01 : 0x00;
}
/// Below 0 gives 0, above 255 gives 255.
std::uint8_t clampedByte(std::int64_t value);
/// The value when it lies in 0-255, else a `protocolInvalidMessage` naming `what`.
std::uint8_t strictByte(std::int64_t value, std::string_view what);
/// The value when it lies in 0-65535, else a `protocolInvalidMessage` naming `what`.
std::uint16_t strictU16(std::int64_t value, std::string_view what);
/// Sends the commands one after the other, each awaited before the next; the first failure
/// ends the call with the executor's error and nothing after it is sent. Answers are dropped.
void executeInOrder(BLECommandExecutor& executor, const std::vector<BLECommand>& commands);

[[noreturn]] void refuse(std::string_view what, std::string_view detail);

}  // namespace qzble::settings_detail
