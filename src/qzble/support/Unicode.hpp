#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qzble/support/Bytes.hpp"

// Text helpers. Text is UTF-8 in std::string; functions that take a std::string_view tolerate
// ill-formed input by reading each bad sequence as U+FFFD, so untrusted text never leads to
// undefined behaviour.
namespace qzble {

/// Decodes UTF-8, replacing every ill-formed sequence (truncated, overlong, surrogate, out of
/// range) with U+FFFD, one replacement per maximal ill-formed subpart.
[[nodiscard]] std::string decodeUtf8Lossy(ByteView bytes);
/// Whether the bytes are well-formed UTF-8.
[[nodiscard]] bool isValidUtf8(ByteView bytes) noexcept;
/// The text when the bytes are well-formed UTF-8, nothing otherwise.
[[nodiscard]] std::optional<std::string> decodeUtf8Strict(ByteView bytes);

/// The number of UTF-16 code units of the text.
[[nodiscard]] std::size_t utf16Length(std::string_view text);
/// The text as UTF-16 code units.
[[nodiscard]] std::u16string toUtf16(std::string_view text);

/// The number of user-perceived characters (extended grapheme clusters).
[[nodiscard]] std::size_t graphemeCount(std::string_view text);
/// The first n user-perceived characters (the whole text when it has fewer).
[[nodiscard]] std::string graphemePrefix(std::string_view text, std::size_t n);

/// Where utf8PrefixFittingBytes may cut.
enum class TextCut : std::uint8_t {
    graphemes,   ///< only between user-perceived characters
    codePoints,  ///< between any two code points
};
/// The longest prefix of the text whose UTF-8 form fits in maxBytes, never cutting inside a
/// UTF-8 sequence and, by default, never inside a user-perceived character (so an emoji
/// sequence or a letter with its combining marks is kept whole or dropped whole).
[[nodiscard]] std::string utf8PrefixFittingBytes(std::string_view text, std::size_t maxBytes,
                                                 TextCut cut = TextCut::graphemes);

/// The text without Unicode white space (including line breaks) at either end.
[[nodiscard]] std::string trimWhitespace(std::string_view text);

/// Whether haystack contains needle, comparing with Unicode case folding. An empty needle is
/// contained in every text.
[[nodiscard]] bool containsCaseInsensitive(std::string_view haystack, std::string_view needle);
/// Whether the texts are equal under Unicode case folding.
[[nodiscard]] bool equalsCaseInsensitive(std::string_view a, std::string_view b);
/// The text upper-cased with the locale-independent Unicode rules.
[[nodiscard]] std::string uppercased(std::string_view text);

/// The value 0 to 9 of a decimal digit of any script (ASCII, Arabic-Indic, Devanagari, full
/// width...), nothing for any other code point.
[[nodiscard]] std::optional<int> decimalDigitValue(char32_t codePoint) noexcept;
/// The value of a non-empty text made only of decimal digits of any script; nothing when the
/// text is empty, holds anything else (signs, blanks) or does not fit in 64 bits.
[[nodiscard]] std::optional<std::int64_t> digitsValue(std::string_view text);

}  // namespace qzble
