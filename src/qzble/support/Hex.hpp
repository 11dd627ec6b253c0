#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// The value 0 to 15 of a hexadecimal digit in either case, -1 for any other character.
[[nodiscard]] int hexDigitValue(char c) noexcept;

/// One byte as two upper-case hexadecimal digits ("0A").
[[nodiscard]] std::string hexByte(std::uint8_t byte);

/// Upper-case hexadecimal, two digits a byte, bytes joined by one blank ("AB 00 04");
/// an empty input gives "".
[[nodiscard]] std::string hexString(ByteView bytes);

/// Upper-case hexadecimal, two digits a byte, no separator ("AB0004").
[[nodiscard]] std::string hexCompact(ByteView bytes);

/// Parses hexadecimal text in either case. Whitespace may separate groups; each group must
/// hold whole bytes (an even number of digits), so "AB 00 04" and "AB0004" both parse but
/// "A B" does not. Anything else gives nothing.
[[nodiscard]] std::optional<Bytes> bytesFromHex(std::string_view text);

}  // namespace qzble
