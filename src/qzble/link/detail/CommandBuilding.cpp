/*
 * Implements the helpers the builders share: a plain unanswered command with the default timeout,
 * and range checks that throw protocolInvalidMessage through refuse before a value is narrowed.
 */
#include "qzble/link/detail/CommandBuilding.hpp"

#include <algorithm>
#include <string>

#include "qzble/model/QZBLEError.hpp"

namespace qzble::commands {

BLECommand unanswered(Bytes frame) {
    BLECommand command;
    command.data = std::move(frame);
    // The frame stays unpacketized whatever its length, because needsPacketizing is not consulted
    // here.
    command.requiresPacketizing = false;
    command.expectsResponse = false;
    command.timeout = kDefaultTimeout;
    return command;
}

void refuse(std::string_view what, std::string_view detail) {
    throw QZBLEError::protocolInvalidMessage(std::string(what) + " " + std::string(detail));
}

// For example, -3 gives 0, 300 gives 255 and 42 stays 42.
std::uint8_t clampedByte(std::int64_t value) noexcept {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 0xFF));
}

std::uint8_t checkedByte(std::int64_t value, std::string_view what) {
    // refuse never returns, so the cast below only sees values in range. For example,
    // checkedByte(256, "volume") throws with "volume out of range 0-255: 256".
    if (value < 0 || value > 0xFF) refuse(what, "out of range 0-255: " + std::to_string(value));
    return static_cast<std::uint8_t>(value);
}

std::uint16_t checkedU16(std::int64_t value, std::string_view what) {
    if (value < 0 || value > 0xFFFF) refuse(what, "out of range 0-65535: " + std::to_string(value));
    return static_cast<std::uint16_t>(value);
}

}  // namespace qzble::commands
