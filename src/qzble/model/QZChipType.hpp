#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qzble {

/// Chip models grouped by vendor; transfer and firmware flows switch on the family.
enum class QZChipFamily : std::uint8_t { siche, nordic, zhongke, angRuiWei, hiSilicon, unknown };

std::string_view toString(QZChipFamily family);
std::optional<QZChipFamily> QZChipFamilyFromString(std::string_view text);

/// The chip model byte the device reports.
enum class QZChipType : std::uint8_t {
    angRuiWei = 1,
    siChe551 = 2,
    zhongkeLegacy = 3,
    siChe561 = 4,
    siChe525 = 5,
    reserved06 = 6,
    angRuiWei6681 = 7,
    siChe567 = 8,
    zhongkeV2 = 9,
    zhongke202x = 10,
    hiSilicon3321 = 11,
    zhongke579x = 12,

    // Other names of the cases above.
    zhongKe = zhongkeLegacy,
    zhongKe569x = zhongkeV2,
    ring = reserved06,
};

constexpr std::uint8_t rawValue(QZChipType chip) {
    return static_cast<std::uint8_t>(chip);
}
/// 1 to 12; nothing for 0 and 13 and above.
std::optional<QZChipType> fromRawQZChipType(std::uint8_t raw);
QZChipFamily family(QZChipType chip);

}  // namespace qzble
