/*
 * Converts dial style modes to their text names and back.
 */
#include "qzble/model/CustomDialStyleMode.hpp"

namespace qzble {

std::string_view toString(CustomDialStyleMode value) {
    switch (value) {
        case CustomDialStyleMode::legacy:
            return "legacy";
        case CustomDialStyleMode::new_:
            return "new";
        case CustomDialStyleMode::ai:
            return "ai";
    }
    return "";
}

// Reverses toString by trying each of the three modes in turn. The match is exact and
// case-sensitive, so text such as "New" or "new_" yields nothing.
std::optional<CustomDialStyleMode> CustomDialStyleModeFromString(std::string_view text) {
    for (auto mode : {CustomDialStyleMode::legacy, CustomDialStyleMode::new_, CustomDialStyleMode::ai})
        if (toString(mode) == text) return mode;
    return std::nullopt;
}

}  // namespace qzble
