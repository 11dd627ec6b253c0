/*
 * Declares the four watch-face styles and their conversions to and from text names.
 */
#pragma once

#include <optional>
#include <string_view>

namespace qzble {

enum class QZDialStyle { market, customImage, album, wallpaper };

std::string_view toString(QZDialStyle value);
std::optional<QZDialStyle> QZDialStyleFromString(std::string_view text);

}  // namespace qzble
