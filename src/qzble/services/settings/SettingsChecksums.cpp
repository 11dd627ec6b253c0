#include "qzble/services/settings/SettingsChecksums.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {

// The hexadecimal value of one user-perceived character: only a lone code point has one (a
// digit with a combining mark is another character).
std::optional<std::uint8_t> hexValue(const icu::UnicodeString& character) {
    if (character.countChar32() != 1) return std::nullopt;
    const UChar32 c = character.char32At(0);
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 0xFF10 && c <= 0xFF19) return static_cast<std::uint8_t>(c - 0xFF10);
    if (c >= 0xFF41 && c <= 0xFF46) return static_cast<std::uint8_t>(c - 0xFF41 + 10);
    if (c >= 0xFF21 && c <= 0xFF26) return static_cast<std::uint8_t>(c - 0xFF21 + 10);
    return std::nullopt;
}

// Each thread keeps its own iterator: creating one is costly and they are not safe to share.
icu::BreakIterator& characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) throw std::runtime_error("cannot create a grapheme break iterator");
        return made;
    }();
    return *iterator;
}

std::vector<icu::UnicodeString> characters(std::string_view text) {
    // Ill-formed UTF-8 reads as U+FFFD, which has no hexadecimal value.
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(
        text.data(), static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
    auto& breaks = characterBreaks();
    breaks.setText(unicode);
    std::vector<icu::UnicodeString> out;
    std::int32_t start = breaks.first();
    for (std::int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next())
        out.emplace_back(unicode, start, end - start);
    return out;
}

}  // namespace

Bytes utf16BigEndianBytes(std::string_view text) {
    const auto units = toUtf16(text);
    Bytes out;
    out.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    }
    return out;
}

Bytes bytesFromHexPairs(std::string_view text) {
    // Lower-casing first changes no hexadecimal value and no character count, so it is left out.
    const auto chars = characters(text);
    Bytes out;
    if (chars.size() < 2) return out;
    out.reserve(chars.size() / 2);
    for (std::size_t i = 0; i + 1 < chars.size(); i += 2) {
        const auto hi = hexValue(chars[i]);
        const auto lo = hexValue(chars[i + 1]);
        const unsigned low = lo ? *lo : 0xFFu;
        const unsigned high = hi ? static_cast<unsigned>(*hi) << 4 : 0xF0u;
        out.push_back(static_cast<std::uint8_t>((low | high) & 0xFF));
    }
    return out;
}

}  // namespace qzble
