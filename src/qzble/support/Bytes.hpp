#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qzble {

/// An owned byte buffer.
using Bytes = std::vector<std::uint8_t>;

/// A read-only view of bytes owned elsewhere; a Bytes converts to it implicitly.
using ByteView = std::span<const std::uint8_t>;

/// The bytes of a text (for UTF-8 text: its code units) as a view.
inline ByteView asByteView(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace qzble
