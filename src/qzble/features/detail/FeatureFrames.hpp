#pragma once

// Frame assembly and argument checks shared by the feature builders: extended frames on the
// feature channel, one-byte and two-byte fields, length-prefixed texts.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/support/ByteWriter.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {
class BLECommandExecutor;
}  // namespace qzble

namespace qzble::features {

using commands::checkedByte;
using commands::checkedU16;
using commands::clampedByte;
using commands::flag;
using commands::needsPacketizing;
using commands::refuse;

inline constexpr double kFeatureTimeout = 5.0;

/// How a feature command is written.
enum class Packets : std::uint8_t {
    never,     ///< one write, whatever its length
    whenLong,  ///< cut into packets when the frame is longer than one packet
    always,    ///< always cut into packets
};

/// EA, length, 00, command, key, payload: a command that expects no answer. Refuses (with
/// `protocolInvalid`) a payload the length field cannot count.
BLECommand featureCommand(std::uint8_t command, std::uint8_t key, ByteView payload, Packets packets);

/// The text's UTF-8 byte count as two bytes, then the bytes; refuses a text longer than 65,535
/// bytes.
void appendCountedText(ByteWriter& out, std::string_view text, std::string_view what);
/// The text's UTF-8 byte count in two bytes; refuses a text longer than 65,535 bytes.
std::uint16_t textByteCount(std::string_view text, std::string_view what);

/// The text as it goes on the wire: a text that is not valid UTF-8 cannot be encoded and counts
/// as empty.
std::string_view encodable(std::string_view text) noexcept;

/// Sends one command and drops the answer; the executor's error passes unchanged.
void send(BLECommandExecutor& executor, const BLECommand& command);

/// The decoded event as a list of one; an empty list when the frame was too short to hold it.
template <class Event, class Value>
std::vector<Event> eventsOf(const std::optional<Value>& value) {
    if (!value) return {};
    return {Event{*value}};
}

}  // namespace qzble::features
