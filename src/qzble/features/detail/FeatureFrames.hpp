#pragma once

// Frame assembly and argument checks shared by the feature builders: extended frames on the
// feature channel, one-byte and two-byte fields, length-prefixed texts.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/support/ByteWriter.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {
class BLECommandExecutor;
}  // namespace qzble

namespace qzble::features {

inline constexpr double kFeatureTimeout = 5.0;
/// Longest frame one packet holds; longer text frames are cut into packets.
inline constexpr std::size_t kSinglePacketLimit = 20;

/// How a feature command is written.
enum class Packets : std::uint8_t {
    never,     ///< one write, whatever its length
    whenLong,  ///< cut into packets when the frame is longer than one packet
    always,    ///< always cut into packets
};

/// EA, length, 00, command, key, payload: a command that expects no answer. Refuses (with
/// `protocolInvalid`) a payload the length field cannot count.
BLECommand featureCommand(std::uint8_t command, std::uint8_t key, ByteView payload, Packets packets);

/// Below 0 gives 0, above 255 gives 255.
std::uint8_t clampedByte(std::int64_t value) noexcept;
/// The value when it lies in 0-255, else `protocolInvalid` naming `what`: no frame is built from
/// a value its field cannot hold.
std::uint8_t checkedByte(std::int64_t value, std::string_view what);
/// The value when it lies in 0-65535, else `protocolInvalid` naming `what`.
std::uint16_t checkedU16(std::int64_t value, std::string_view what);
inline std::uint8_t flag(bool value) noexcept {
    return value ? 0x01 : 0x00;
}

/// The text's UTF-8 byte count as two bytes, then the bytes; refuses a text longer than 65,535
/// bytes.
void appendCountedText(ByteWriter& out, std::string_view text, std::string_view what);
/// The text's UTF-8 byte count in two bytes; refuses a text longer than 65,535 bytes.
std::uint16_t textByteCount(std::string_view text, std::string_view what);

/// The text as it goes on the wire: a text that is not valid UTF-8 cannot be encoded and counts
/// as empty.
std::string_view encodable(std::string_view text) noexcept;

/// Refuses an argument: `protocolInvalid` with "<what> <detail>".
[[noreturn]] void refuse(std::string_view what, std::string_view detail);

/// Sends one command and drops the answer; the executor's error passes unchanged.
void send(BLECommandExecutor& executor, const BLECommand& command);

/// The decoded event as a list of one; an empty list when the frame was too short to hold it.
template <class Event, class Value>
std::vector<Event> eventsOf(const std::optional<Value>& value) {
    if (!value) return {};
    return {Event{*value}};
}

}  // namespace qzble::features
