#pragma once

// What the command builders share: argument checks (a value goes into a frame field only when
// the field can hold it, else the call is refused with `protocolInvalid` before anything is
// sent), the rule that decides whether a frame is cut into packets, and the plainest command.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qzble/link/BLECommand.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble::commands {

/// Seconds a command waits in the queue unless its builder says otherwise.
inline constexpr double kDefaultTimeout = 5.0;

/// `frame` as one write that awaits no answer.
BLECommand unanswered(Bytes frame);

/// Longest frame one write holds; a builder cuts a longer frame of variable length into packets.
inline constexpr std::size_t kSinglePacketLimit = 20;
inline bool needsPacketizing(ByteView frame) noexcept {
    return frame.size() > kSinglePacketLimit;
}

/// Refuses an argument: `protocolInvalid` with "<what> <detail>".
[[noreturn]] void refuse(std::string_view what, std::string_view detail);

/// Below 0 gives 0, above 255 gives 255.
std::uint8_t clampedByte(std::int64_t value) noexcept;
/// The value when it lies in 0-255, else `protocolInvalid` naming `what`.
std::uint8_t checkedByte(std::int64_t value, std::string_view what);
/// The value when it lies in 0-65535, else `protocolInvalid` naming `what`.
std::uint16_t checkedU16(std::int64_t value, std::string_view what);
inline std::uint8_t flag(bool value) noexcept {
    return value ? 0x01 : 0x00;
}

}  // namespace qzble::commands
