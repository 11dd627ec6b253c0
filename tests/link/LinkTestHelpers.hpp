#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace qzble::linktest {

/// "AB 00 04" -> {0xAB, 0x00, 0x04}.
inline std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) out.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    return out;
}

/// {0xAB, 0x00} -> "AB 00".
inline std::string hexText(const std::vector<std::uint8_t>& data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) out.push_back(' ');
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

/// Bytes 0, 1, 2, ... n-1 (mod 256).
inline std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t start = 0) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
    return out;
}

}  // namespace qzble::linktest
