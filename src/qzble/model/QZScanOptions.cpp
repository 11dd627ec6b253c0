/*
 * Implements the scan filter that decides which discovered devices a scan keeps. accepts combines
 * a name test with a MAC test. The name test compares NFC-composed text case-insensitively against
 * the trimmed name filters. The MAC test compares normalised MACs for an exact match and against
 * any suffix filter. normalizedMac is the shared canonical form, so "aa:bb-cc" and "AABBCC"
 * compare equal.
 */
#include "qzble/model/QZScanOptions.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {

/// The text without any white space (the same Unicode white space that trimming removes), colon
/// or hyphen. Ill-formed bytes are kept as they are.
std::string withoutSeparators(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    while (index < length) {
        const std::int32_t start = index;
        UChar32 c = 0;
        // U8_NEXT moves index past one code point, or past an ill-formed sequence while setting c
        // negative. The c >= 0 check keeps u_isUWhiteSpace off such values, and the bytes from
        // start to index are copied unchanged.
        U8_NEXT(bytes, index, length, c);
        if (c == ':' || c == '-' || (c >= 0 && u_isUWhiteSpace(c))) continue;
        result.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(index - start)));
    }
    return result;
}

/// The text in Unicode normalisation form C, so that "café" typed precomposed and decomposed
/// compare equal; ill-formed bytes read as U+FFFD. The text unchanged if ICU cannot normalise.
std::string composed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return std::string(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    const icu::UnicodeString normalized = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

}  // namespace

std::optional<std::string> QZScanOptions::normalizedMac(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = trimWhitespace(*text);
    if (trimmed.empty()) return std::nullopt;
    return uppercased(withoutSeparators(trimmed));
}

bool QZScanOptions::acceptsDeviceName(std::string_view name) const {
    // A blank name is rejected before the filters are consulted, so even an empty filter list does
    // not accept it.
    if (trimWhitespace(name).empty()) return false;
    if (nameFilters.empty()) return true;
    const std::string composedName = composed(name);
    for (const auto& filter : nameFilters) {
        const auto trimmed = trimWhitespace(filter);
        if (trimmed.empty()) continue;
        if (containsCaseInsensitive(composedName, composed(trimmed))) return true;
    }
    return false;
}

bool QZScanOptions::acceptsDeviceMac(const std::optional<std::string>& deviceMac) const {
    const auto normalizedDevice = normalizedMac(deviceMac);
    if (const auto wanted = normalizedMac(mac)) {
        // A device with no usable MAC fails whenever an exact MAC is wanted; a blank mac option
        // imposes no constraint.
        if (!normalizedDevice || *normalizedDevice != *wanted) return false;
    }
    if (macSuffixFilters.empty()) return true;
    if (!normalizedDevice) return false;
    for (const auto& filter : macSuffixFilters) {
        const auto suffix = normalizedMac(filter);
        // A blank filter is skipped. One made only of separators, such as "::", normalises to an
        // empty suffix that every MAC ends with.
        if (!suffix) continue;
        if (normalizedDevice->ends_with(*suffix)) return true;
    }
    return false;
}

bool QZScanOptions::accepts(const QZBLEDevice& device) const {
    return acceptsDeviceName(device.name) && acceptsDeviceMac(device.mac);
}

}  // namespace qzble
