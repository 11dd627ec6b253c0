/*
 * Implements the UTF-8 helpers on two engines. A code-point walk built on U8_NEXT serves
 * validation, lossy decoding, counting, trimming and digit parsing. ICU strings and break
 * iterators serve conversion, case folding and grapheme boundaries. Grapheme work goes through
 * GraphemeBoundaries, which binds the calling thread's single cached iterator to the text, so two
 * live instances on one thread share one iterator.
 */
#include "qzble/support/Unicode.hpp"

#include <limits>
#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace qzble {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// ICU indexes text with 32-bit integers; anything longer is refused instead of being
// silently truncated.
void checkLength(std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("text too long for Unicode processing");
    }
}

// Calls visit(codePoint, start, end) for every code point; ill-formed sequences arrive as a
// negative code point covering their maximal ill-formed subpart. visit returns false to stop.
template <typename Visit>
void forEachCodePoint(const std::uint8_t* data, std::size_t size, Visit visit) {
    std::size_t i = 0;
    while (i < size) {
        std::size_t start = i;
        UChar32 c;
        // U8_NEXT moves i past the sequence and stores a negative c for an ill-formed one, so
        // every visited span [start, i) holds at least one byte and the loop always progresses.
        U8_NEXT(data, i, size, c);
        if (!visit(c, start, i)) return;
    }
}

template <typename Visit>
void forEachCodePoint(std::string_view text, Visit visit) {
    forEachCodePoint(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), visit);
}

icu::UnicodeString toUnicode(std::string_view text) {
    checkLength(text.size());
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Creating a break iterator loads rules and costs far more than using one, so each thread
// keeps its own (they are not safe to share).
icu::BreakIterator& characterBreaks() {
    // Built on first use on each thread with root-locale rules; if building throws, the next call
    // on that thread tries again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) {
            throw std::runtime_error("cannot create a grapheme break iterator");
        }
        return made;
    }();
    return *iterator;
}

// Grapheme cluster boundaries of UTF-8 text as byte offsets into it.
class GraphemeBoundaries {
  public:
    // The UText reads the caller's bytes in place, so the viewed text must outlive this object.
    explicit GraphemeBoundaries(std::string_view text) : breaks_(characterBreaks()) {
        checkLength(text.size());
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&utext_, text.data(), static_cast<std::int64_t>(text.size()), &status);
        // setText runs only when opening succeeded; either failure closes the UText here because a
        // throwing constructor never reaches the destructor.
        if (U_SUCCESS(status)) breaks_.setText(&utext_, status);
        if (U_FAILURE(status)) {
            utext_close(&utext_);
            throw std::runtime_error("cannot iterate text");
        }
    }
    ~GraphemeBoundaries() { utext_close(&utext_); }
    GraphemeBoundaries(const GraphemeBoundaries&) = delete;
    GraphemeBoundaries& operator=(const GraphemeBoundaries&) = delete;

    /// The next boundary after the current one, or nothing at the end.
    std::optional<std::size_t> next() {
        // Offsets are byte positions in the UTF-8 text; the first call returns the end of the
        // first cluster, and empty text returns nothing at once.
        std::int32_t at = breaks_.next();
        if (at == icu::BreakIterator::DONE) return std::nullopt;
        return static_cast<std::size_t>(at);
    }

  private:
    icu::BreakIterator& breaks_;
    UText utext_ = UTEXT_INITIALIZER;
};

}  // namespace

std::string decodeUtf8Lossy(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Well-formed sequences are copied byte for byte, each ill-formed subpart becomes EF BF BD, so
    // a lone 0xFF byte grows into three bytes.
    forEachCodePoint(bytes.data(), bytes.size(), [&](UChar32 c, std::size_t start, std::size_t end) {
        if (c < 0) {
            out.append(kReplacement);
        } else {
            out.append(reinterpret_cast<const char*>(bytes.data() + start), end - start);
        }
        return true;
    });
    return out;
}

bool isValidUtf8(ByteView bytes) noexcept {
    bool valid = true;
    forEachCodePoint(bytes.data(), bytes.size(), [&](UChar32 c, std::size_t, std::size_t) {
        valid = c >= 0;
        return valid;
    });
    return valid;
}

std::optional<std::string> decodeUtf8Strict(ByteView bytes) {
    if (!isValidUtf8(bytes)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    forEachCodePoint(text, [&](UChar32 c, std::size_t, std::size_t) {
        units += c > 0xFFFF ? 2 : 1;  // an ill-formed sequence counts as one U+FFFD
        return true;
    });
    return units;
}

std::u16string toUtf16(std::string_view text) {
    icu::UnicodeString unicode = toUnicode(text);
    return std::u16string(unicode.getBuffer(), static_cast<std::size_t>(unicode.length()));
}

std::size_t graphemeCount(std::string_view text) {
    GraphemeBoundaries boundaries(text);
    std::size_t count = 0;
    while (boundaries.next()) ++count;
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t n) {
    GraphemeBoundaries boundaries(text);
    std::size_t end = 0;
    // n = 0 leaves end at 0 and gives an empty string; running out of boundaries keeps the last
    // one, the text's end.
    for (std::size_t taken = 0; taken < n; ++taken) {
        std::optional<std::size_t> next = boundaries.next();
        if (!next) break;
        end = *next;
    }
    return std::string(text.substr(0, end));
}

std::string utf8PrefixFittingBytes(std::string_view text, std::size_t maxBytes, TextCut cut) {
    if (text.size() <= maxBytes) return std::string(text);
    if (cut == TextCut::graphemes) {
        // Walk forward: ICU moves an offset inside a UTF-8 sequence back to the sequence's
        // start before searching backwards, which would drop a character that fits.
        GraphemeBoundaries boundaries(text);
        std::size_t end = 0;
        while (std::optional<std::size_t> next = boundaries.next()) {
            // Boundaries rise, so the first one past maxBytes ends the search; end stays 0 when
            // even the first cluster is too long.
            if (*next > maxBytes) break;
            end = *next;
        }
        return std::string(text.substr(0, end));
    }
    std::size_t end = 0;
    // next is the byte offset after each sequence: with maxBytes 4 and "aé€" (1 + 2 + 3 bytes) the
    // cut falls at offset 3, after é.
    forEachCodePoint(text, [&](UChar32, std::size_t, std::size_t next) {
        if (next > maxBytes) return false;
        end = next;
        return true;
    });
    return std::string(text.substr(0, end));
}

std::string trimWhitespace(std::string_view text) {
    std::optional<std::size_t> first;
    std::size_t last = 0;
    forEachCodePoint(text, [&](UChar32 c, std::size_t start, std::size_t end) {
        // Ill-formed sequences count as content and are never trimmed; first is where the first
        // content code point starts and last where the last one ends.
        if (c < 0 || !u_isUWhiteSpace(c)) {
            if (!first) first = start;
            last = end;
        }
        return true;
    });
    if (!first) return {};
    return std::string(text.substr(*first, last - *first));
}

bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    // Full case folding can change lengths (ß folds to "ss"), so the search runs on the folded
    // texts, not on the original bytes.
    icu::UnicodeString foldedHaystack = toUnicode(haystack).foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString foldedNeedle = toUnicode(needle).foldCase(U_FOLD_CASE_DEFAULT);
    return foldedHaystack.indexOf(foldedNeedle) >= 0;
}

bool equalsCaseInsensitive(std::string_view a, std::string_view b) {
    return toUnicode(a).foldCase(U_FOLD_CASE_DEFAULT) == toUnicode(b).foldCase(U_FOLD_CASE_DEFAULT);
}

std::string uppercased(std::string_view text) {
    return toUtf8(toUnicode(text).toUpper(icu::Locale::getRoot()));
}

std::optional<int> decimalDigitValue(char32_t codePoint) noexcept {
    // Values above U+10FFFF are refused before the cast to the signed UChar32.
    if (codePoint > 0x10FFFF) return std::nullopt;
    auto c = static_cast<UChar32>(codePoint);
    if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
    return u_charDigitValue(c);
}

std::optional<std::int64_t> digitsValue(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    bool ok = true;
    forEachCodePoint(text, [&](UChar32 c, std::size_t, std::size_t) {
        std::optional<int> digit = c < 0 ? std::nullopt : decimalDigitValue(static_cast<char32_t>(c));
        // Checked before multiplying: value may grow only while value <= (INT64_MAX - digit) / 10,
        // so 922337203685477580 accepts a final 7 (giving INT64_MAX) but not an 8. An ill-formed
        // sequence also stops with nothing.
        if (!digit || value > (std::numeric_limits<std::int64_t>::max() - *digit) / 10) {
            ok = false;
            return false;
        }
        value = value * 10 + *digit;
        return true;
    });
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace qzble
