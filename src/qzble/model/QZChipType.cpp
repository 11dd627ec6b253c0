/*
 * Converts chip family names and raw chip bytes, and maps each chip model to its family.
 */
#include "qzble/model/QZChipType.hpp"

#include <array>

#include "qzble/support/EnumNames.hpp"

namespace qzble {

namespace {
// Same order as QZChipFamily, since toString indexes this array by the enum's value.
constexpr std::array<std::string_view, 6> kFamilyNames{"siche",     "nordic",    "zhongke",
                                                       "angRuiWei", "hiSilicon", "unknown"};
}

std::string_view toString(QZChipFamily family) {
    return kFamilyNames[static_cast<std::size_t>(family)];
}

std::optional<QZChipFamily> QZChipFamilyFromString(std::string_view text) {
    return enumFromName<QZChipFamily>(kFamilyNames, text);
}

std::optional<QZChipType> fromRawQZChipType(std::uint8_t raw) {
    // The models run without gaps from 1 to 12, so a range check suffices: 6 gives reserved06,
    // while 0 and 13 give nothing.
    if (raw < rawValue(QZChipType::angRuiWei) || raw > rawValue(QZChipType::zhongke579x)) return std::nullopt;
    return static_cast<QZChipType>(raw);
}

QZChipFamily family(QZChipType chip) {
    // The aliases share values with listed cases and need no labels of their own; no model maps to
    // nordic.
    switch (chip) {
        case QZChipType::angRuiWei:
        case QZChipType::angRuiWei6681:
            return QZChipFamily::angRuiWei;
        case QZChipType::siChe551:
        case QZChipType::siChe561:
        case QZChipType::siChe525:
        case QZChipType::siChe567:
            return QZChipFamily::siche;
        case QZChipType::zhongkeLegacy:
        case QZChipType::zhongkeV2:
        case QZChipType::zhongke202x:
        case QZChipType::zhongke579x:
            return QZChipFamily::zhongke;
        case QZChipType::hiSilicon3321:
            return QZChipFamily::hiSilicon;
        case QZChipType::reserved06:
            return QZChipFamily::unknown;
    }
    return QZChipFamily::unknown;
}

}  // namespace qzble
