#pragma once

#include <cstdint>
#include <optional>

namespace qzble {

/// Languages of the device's user interface; the raw value is the device's language code.
enum class DeviceLangType : std::uint8_t {
    chineseSimple = 0,
    english = 1,
    italian = 2,
    spanish = 3,
    portuguese = 4,
    russian = 5,
    japanese = 6,
    chineseTraditional = 7,
    german = 8,
    korean = 9,
    thai = 10,
    arabic = 11,
    turkish = 12,
    french = 13,
    polish = 14,
    indonesian = 15,
    malay = 16,
    persian = 17,
    greek = 18,
    hebrew = 19,
    czech = 20,
    latin = 21,
    romanian = 22,
    dutch = 23,
    vietnamese = 24,
    danish = 25,
    swedish = 26,
    norwegian = 27,
    finnish = 28,
    ukrainian = 29,
};

std::uint8_t rawValue(DeviceLangType language);
/// The code the device's language command carries; the same byte as the raw value.
std::uint8_t ocValue(DeviceLangType language);
/// Nothing for codes the device protocol does not define (30 and above).
std::optional<DeviceLangType> fromRawDeviceLangType(std::uint8_t raw);

}  // namespace qzble
