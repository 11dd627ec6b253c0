#include "qzble/support/DecimalText.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace qzble {

std::string shortestDecimalText(double value) {
    // Wide enough for the longest positional form of any finite double.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc{}) return "0.0";
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".na") == std::string::npos) text += ".0";  // "inf" and "nan" stay as they are
    return text;
}

double secondsSince1970Exactly(std::chrono::system_clock::time_point instant) {
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
    const bool negative = nanoseconds < 0;
    // Negating through unsigned keeps the most negative count defined.
    const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(nanoseconds)
                                             : static_cast<std::uint64_t>(nanoseconds);
    const std::uint64_t whole = magnitude / 1'000'000'000u;
    const std::uint64_t fraction = magnitude % 1'000'000'000u;
    // The exact value as decimal text; parsing it rounds once, to the nearest double.
    char text[48];
    char* end = text;
    if (negative) *end++ = '-';
    end = std::to_chars(end, text + sizeof text, whole).ptr;
    *end++ = '.';
    char digits[9] = {'0', '0', '0', '0', '0', '0', '0', '0', '0'};
    char* last = digits + 9;
    for (std::uint64_t rest = fraction; rest != 0; rest /= 10) *--last = static_cast<char>('0' + rest % 10);
    end = std::copy(digits, digits + 9, end);
    double seconds = 0;
    std::from_chars(text, end, seconds);
    return seconds;
}

}  // namespace qzble
