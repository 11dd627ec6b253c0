/*
 * Checks the UTF-8 text helpers on fixed tables. The tables cover lossy and strict decoding,
 * UTF-16 length and grapheme cluster counts, cuts by cluster count or byte limit, white-space
 * trimming, full case folding and uppercasing, and decimal digits of any script. Each table is run
 * through several related functions, so they are held to the same expectations. The last test
 * calls some of them from many threads at once.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "qzble/support/Unicode.hpp"

namespace qzble {
namespace {

// One replacement character. The repaired strings below show how many of these the lossy decoder
// emits for each ill-formed input.
const std::string kFFFD = "\xEF\xBF\xBD";
const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // man ZWJ woman ZWJ girl
const std::string kThumbsUpMedium = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";          // thumbs up + skin tone
const std::string kFlagDE = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string kFlagFR = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
const std::string kEAcuteCombining = "e\xCC\x81";  // e + U+0301

// A truncated sequence that is valid so far becomes one replacement. Each byte of an overlong
// form, a surrogate or a value above U+10FFFF becomes its own replacement, so these cases give
// two, three, three and four.
TEST(Utf8Decoding, RepairsIllFormedSequences) {
    struct Case {
        const char* name;
        std::string input;
        std::string repaired;
    };
    const Case cases[] = {
        {"ascii", "abc", "abc"},
        {"multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"truncated three-byte", "a\xE2\x82", "a" + kFFFD},
        {"truncated four-byte then more",
         "a\xF0\x9F\x98"
         "b",
         "a" + kFFFD + "b"},
        {"overlong slash", "\xC0\xAF", kFFFD + kFFFD},
        {"overlong three-byte", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
        {"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"stray continuation", "x\x80y", "x" + kFFFD + "y"},
        {"invalid byte", "\xFF", kFFFD},
        {"embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteView bytes = asByteView(c.input);
        EXPECT_EQ(decodeUtf8Lossy(bytes), c.repaired);
        // An input counts as valid exactly when repair leaves it unchanged, so isValidUtf8 and the
        // strict decoder are checked against the same table. The embedded NUL case shows that NUL
        // is valid and does not end the text.
        const bool valid = c.input == c.repaired;
        EXPECT_EQ(isValidUtf8(bytes), valid);
        EXPECT_EQ(decodeUtf8Strict(bytes), valid ? std::optional<std::string>(c.input) : std::nullopt);
    }
}

// UTF-16 length counts a four-byte sequence as two units and a shorter one as one. In the mixed
// case, a (1), kFamily (8: three four-byte emoji and two joiners), e with its mark (2) and x (1)
// make 12 units in 4 clusters. An ill-formed byte counts as one unit and one cluster.
TEST(TextMeasures, Utf16LengthAndGraphemeCount) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t utf16;
        std::size_t graphemes;
    };
    const Case cases[] = {
        {"empty", "", 0, 0},
        {"ascii", "abc", 3, 3},
        {"combining mark", kEAcuteCombining, 2, 1},
        {"several combining marks", "a\xCC\x81\xCC\x82\xCC\x83z", 5, 2},
        {"emoji ZWJ family", kFamily, 8, 1},
        {"emoji with skin tone", kThumbsUpMedium, 4, 1},
        {"two flags", kFlagDE + kFlagFR, 8, 2},
        {"CR LF", "\r\n", 2, 1},
        {"Hangul jamo syllable", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 3, 1},
        {"mixed", "a" + kFamily + kEAcuteCombining + "x", 12, 4},
        {"ill-formed byte counts as one",
         "a\xFF"
         "b",
         3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf16Length(c.text), c.utf16);
        EXPECT_EQ(toUtf16(c.text).size(), c.utf16);
        EXPECT_EQ(graphemeCount(c.text), c.graphemes);
    }
    // A four-byte sequence becomes a surrogate pair, matching the u literal.
    EXPECT_EQ(toUtf16("a\xF0\x9F\x98\x80"), u"a\U0001F600");
}

// Only whole clusters are taken. A count of 0 gives nothing, and a count beyond the total gives
// the whole text.
TEST(TextMeasures, GraphemePrefix) {
    const std::string text = "a" + kFamily + kEAcuteCombining + "x";
    EXPECT_EQ(graphemePrefix(text, 0), "");
    EXPECT_EQ(graphemePrefix(text, 1), "a");
    EXPECT_EQ(graphemePrefix(text, 2), "a" + kFamily);
    EXPECT_EQ(graphemePrefix(text, 3), "a" + kFamily + kEAcuteCombining);
    EXPECT_EQ(graphemePrefix(text, 4), text);
    EXPECT_EQ(graphemePrefix(text, 100), text);
    EXPECT_EQ(graphemePrefix("", 3), "");
}

// The default cut never splits a cluster, while TextCut::codePoints may split a cluster but never
// a code point. With a limit of 2, e plus its 2-byte mark needs 3 bytes, so the cluster cut is
// empty while the code-point cut keeps e. A limit of 10 keeps a (1), the first emoji (4) and a
// joiner (3) by code points, while kFamily's 18 bytes make 19 the least limit that keeps the whole
// family.
TEST(TextMeasures, ByteCutKeepsWholeCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t maxBytes;
        std::string byGraphemes;
        std::string byCodePoints;
    };
    const Case cases[] = {
        {"fits", "abc", 3, "abc", "abc"},
        {"ascii cut", "abc", 2, "ab", "ab"},
        {"zero", "abc", 0, "", ""},
        {"inside two-byte", "h\xC3\xA9llo", 2, "h", "h"},
        {"inside four-byte", "ab\xF0\x9F\x98\x80", 5, "ab", "ab"},
        {"combining mark", kEAcuteCombining + "z", 2, "", "e"},
        {"ZWJ sequence", "a" + kFamily, 10, "a", "a\xF0\x9F\x91\xA8\xE2\x80\x8D"},
        {"after ZWJ sequence", "a" + kFamily + "b", 19, "a" + kFamily, "a" + kFamily},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8PrefixFittingBytes(c.text, c.maxBytes), c.byGraphemes);
        EXPECT_EQ(utf8PrefixFittingBytes(c.text, c.maxBytes, TextCut::codePoints), c.byCodePoints);
    }
}

// At every limit the cut is a valid prefix that fits, and it is the longest such prefix.
TEST(TextMeasures, ByteCutAtEveryLimit) {
    // Limits run from 0 to one past the text's size, so a limit beyond the end is covered too.
    const std::string text = "x" + kFamily + "\xC3\xA9" + kEAcuteCombining + kFlagDE + "\xE2\x82\xAC";
    for (TextCut cut : {TextCut::graphemes, TextCut::codePoints}) {
        for (std::size_t max = 0; max <= text.size() + 1; ++max) {
            SCOPED_TRACE(max);
            const std::string prefix = utf8PrefixFittingBytes(text, max, cut);
            ASSERT_LE(prefix.size(), max);
            ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
            EXPECT_TRUE(isValidUtf8(asByteView(prefix)));
            // In cluster mode the cut must be the longest whole-cluster prefix, meaning one more
            // cluster would exceed max. That cannot be checked once the whole text fits.
            if (cut == TextCut::graphemes) {
                const std::size_t whole = graphemeCount(prefix);
                EXPECT_EQ(graphemePrefix(text, whole), prefix);
                if (prefix.size() < text.size()) {
                    EXPECT_GT(graphemePrefix(text, whole + 1).size(), max);
                }
            }
        }
    }
}

// Both ends are trimmed of Unicode white space, not only ASCII. A zero-width space is not white
// space and stays, as do letters and inner blanks.
TEST(TextEditing, TrimWhitespace) {
    struct Case {
        const char* name;
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"only blanks", " \t\r\n ", ""},
        {"ascii ends", " \t\n abc \r\n", "abc"},
        {"inner kept", "  a b  ", "a b"},
        {"no-break and ideographic spaces", "\xC2\xA0\xE3\x80\x80x\xE2\x80\x83", "x"},
        {"line and paragraph separators", "\xE2\x80\xA8y\xE2\x80\xA9", "y"},
        {"zero-width space is not white space", "\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},
        {"unicode letters", "\n\xC3\x84\xC3\x9F\n", "\xC3\x84\xC3\x9F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimWhitespace(c.text), c.trimmed);
    }
}

// Matching uses full case folding, so in the STRASSE case one character folds to two and the
// matched lengths differ. An empty needle is found in abc, while a needle is never found in an
// empty haystack.
TEST(TextEditing, CaseInsensitiveComparison) {
    struct Case {
        std::string haystack;
        std::string needle;
        bool contains;
    };
    const Case cases[] = {
        {"\xC3\x84"
         "BC",
         "\xC3\xA4"
         "b",
         true},  // ÄBC contains äb
        {"Hello", "LLO", true},
        {"abc", "abd", false},
        {"abc", "", true},
        {"", "a", false},
        {"\xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3",
         "\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x82", true},  // final sigma
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", true},
        {"\xC3\x85ngstr\xC3\xB6m", "\xC3\x96M", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.haystack + " / " + c.needle);
        EXPECT_EQ(containsCaseInsensitive(c.haystack, c.needle), c.contains);
    }
    EXPECT_TRUE(
        equalsCaseInsensitive("\xC3\x84"
                              "bc",
                              "\xC3\xA4"
                              "BC"));
    EXPECT_FALSE(
        equalsCaseInsensitive("\xC3\x84"
                              "bc",
                              "\xC3\xA4"
                              "BCD"));
    // Folding changes case only and keeps the accent, so these two differ.
    EXPECT_FALSE(equalsCaseInsensitive("a", "\xC3\xA4"));
}

// The mapping is full, so one character can uppercase to two, as the STRASSE case shows, and the
// result can be longer than the input.
TEST(TextEditing, Uppercased) {
    struct Case {
        std::string text;
        std::string upper;
    };
    const Case cases[] = {
        {"abc123", "ABC123"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE"},
        {"i\xC4\xB1", "II"},  // no Turkish dotted capital I: the rules are locale independent
        {"\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\x84\xC3\x96\xC3\x9C"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(uppercased(c.text), c.upper);
    }
}

// Only code points with a decimal digit value count. The superscript, Roman numeral and CJK cases
// are numeric but not decimal digits, and 0x110000 is past the last code point.
TEST(Digits, DecimalDigitsOfAnyScript) {
    struct Case {
        char32_t codePoint;
        std::optional<int> value;
    };
    const Case cases[] = {
        {U'0', 0},
        {U'7', 7},
        {U'\u0663', 3},  // Arabic-Indic three
        {U'\u06F9', 9},  // extended Arabic-Indic nine
        {U'\u0966', 0},  // Devanagari zero
        {U'\uFF15', 5},  // full-width five
        {U'a', std::nullopt},
        {U'\u00B2', std::nullopt},  // superscript two is a digit but not a decimal digit
        {U'\u2163', std::nullopt},  // Roman numeral four
        {U'\u4E09', std::nullopt},  // CJK three
        {char32_t{0x110000}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.codePoint));
        EXPECT_EQ(decimalDigitValue(c.codePoint), c.value);
    }
}

// Digits of different scripts may mix in one string. The value must fit int64, so 2^63 - 1 parses
// and 2^63 gives nothing. Signs, spaces, letters, ill-formed bytes and the empty string also give
// nothing.
TEST(Digits, DigitsValue) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"2024", 2024},
        {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4", 2024},  // Arabic-Indic
        {"1\xD9\xA2"
         "3",
         123},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {" 1", std::nullopt},
        {"1\xFF", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(digitsValue(c.text), c.value);
    }
}

// Each thread keeps its own break iterator; calls from many threads must not interfere.
TEST(TextMeasures, UsableFromManyThreads) {
    const std::string text = "a" + kFamily + kEAcuteCombining + kFlagDE;
    std::vector<std::thread> threads;
    // Each thread counts its failures in its own slot, so the counts need no lock.
    std::vector<int> failures(8, 0);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&text, &failures, t] {
            for (int i = 0; i < 200; ++i) {
                // A limit of 21 keeps a plus kFamily (19 bytes), because the next cluster, e with
                // its mark, would make 22.
                if (graphemeCount(text) != 4 || utf8PrefixFittingBytes(text, 21) != "a" + kFamily ||
                    !containsCaseInsensitive("\xC3\x84"
                                             "BC",
                                             "\xC3\xA4"
                                             "b")) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int count : failures) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace qzble
