/*
 * Turns bytes into upper-case hexadecimal text through one shared digit table. Parses hexadecimal
 * back in either case, skipping blanks between bytes and rejecting any stray or unpaired digit.
 */
#include "qzble/support/Hex.hpp"

namespace qzble {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void appendByte(std::string& out, std::uint8_t byte) {
    // The high nibble comes first: 0xA5 gives 'A', then '5'.
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
}

bool isBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

int hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string hexByte(std::uint8_t byte) {
    std::string out;
    appendByte(out, byte);
    return out;
}

std::string hexString(ByteView bytes) {
    std::string out;
    if (bytes.empty()) return out;
    // Two digits a byte plus a blank between bytes, so three bytes take 8 characters; the early
    // return keeps an empty input from wrapping 0 * 3 - 1 to a huge size.
    out.reserve(bytes.size() * 3 - 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out.push_back(' ');
        appendByte(out, bytes[i]);
    }
    return out;
}

std::string hexCompact(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) appendByte(out, byte);
    return out;
}

std::optional<Bytes> bytesFromHex(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 2);
    std::size_t i = 0;
    while (i < text.size()) {
        if (isBlank(text[i])) {
            ++i;
            continue;
        }
        // A byte needs two digits next to each other, so a blank cannot split it.
        if (i + 1 >= text.size()) return std::nullopt;
        int high = hexDigitValue(text[i]);
        int low = hexDigitValue(text[i + 1]);
        // A blank in second place also fails here, because hexDigitValue gives -1 for it: "A B"
        // reads 'A' and ' '.
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>((high << 4) | low));
        i += 2;
    }
    return out;
}

}  // namespace qzble
