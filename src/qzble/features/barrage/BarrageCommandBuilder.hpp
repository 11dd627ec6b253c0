#pragma once

#include <cstdint>
#include <string>

#include "qzble/link/BLECommand.hpp"

namespace qzble {

/// One scrolling text with its display settings.
struct BarrageSettings {
    std::int64_t num = 0;
    std::int64_t r = 0;
    std::int64_t g = 0;
    std::int64_t b = 0;
    std::int64_t fontR = 0;
    std::int64_t fontG = 0;
    std::int64_t fontB = 0;
    std::int64_t fontSize = 0;
    std::int64_t speed = 0;
    std::int64_t direction = 0;
    std::string content;
    std::int64_t type = 0;

    friend bool operator==(const BarrageSettings&, const BarrageSettings&) = default;
};

/// Builder of the barrage commands (extended command 0x21); stateless. One-byte fields are
/// clamped to 0-255; neither command expects an answer.
struct BarrageCommandBuilder {
    BLECommand sendTransferState(std::int64_t state, std::int64_t errorCode) const;
    /// A 20-byte head, then the text whole in UTF-8; always packetized. The head carries the
    /// length value twice (bytes 1-2 and 17-18) and only the low 16 bits of `speed`. Refuses a
    /// text of more than 65,518 bytes, which the length field cannot count.
    BLECommand sendBarrageInfo(const BarrageSettings& settings) const;
};

}  // namespace qzble
