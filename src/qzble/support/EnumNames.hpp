#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qzble {

/// The case of an enumeration numbered 0, 1, 2, ... whose text raw value is exactly `text`
/// (case-sensitive), given the raw values in case order; nothing for any other text.
template <class E, std::size_t N>
constexpr std::optional<E> enumFromName(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

}  // namespace qzble
