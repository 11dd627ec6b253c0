/*
 * Maps each dial style to its text name and back; the parser reuses the same mapping, so both
 * directions stay in step.
 */
#include "qzble/transfer/QZDialStyle.hpp"

namespace qzble {

std::string_view toString(QZDialStyle value) {
    switch (value) {
        case QZDialStyle::market:
            return "market";
        case QZDialStyle::customImage:
            return "customImage";
        case QZDialStyle::album:
            return "album";
        case QZDialStyle::wallpaper:
            return "wallpaper";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer.
    return "market";
}

std::optional<QZDialStyle> QZDialStyleFromString(std::string_view text) {
    for (auto value :
         {QZDialStyle::market, QZDialStyle::customImage, QZDialStyle::album, QZDialStyle::wallpaper}) {
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

}  // namespace qzble
