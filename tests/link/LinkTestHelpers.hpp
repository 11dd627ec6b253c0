#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "qzble/support/Bytes.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble::linktest {

/// "AB 00 04" -> {0xAB, 0x00, 0x04}.
inline Bytes hex(const std::string& text) {
    auto bytes = bytesFromHex(text);
    if (!bytes) throw std::invalid_argument("bad hex in test: " + text);
    return *bytes;
}

/// Bytes start, start+1, ... (mod 256), n of them.
inline Bytes counting(std::size_t n, std::uint8_t start = 0) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
    return out;
}

}  // namespace qzble::linktest
