#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "qzble/support/Bytes.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble::testing {

/// The bytes of a frame written as hexadecimal text ("EA 00 03 00 16 01").
inline Bytes hexFrame(std::string_view text) {
    auto bytes = bytesFromHex(text);
    if (!bytes) throw std::invalid_argument("bad hex in test table: " + std::string(text));
    return *bytes;
}

/// A frame given as hexadecimal text followed by raw bytes (text payloads, long tails).
inline Bytes hexFrame(std::string_view text, std::string_view tail) {
    Bytes bytes = hexFrame(text);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

}  // namespace qzble::testing
