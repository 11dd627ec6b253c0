#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qzble {

/// How a custom watch face's style is generated.
enum class CustomDialStyleMode : std::uint8_t { legacy, new_, ai };

std::string_view toString(CustomDialStyleMode value);
std::optional<CustomDialStyleMode> CustomDialStyleModeFromString(std::string_view text);

}  // namespace qzble
