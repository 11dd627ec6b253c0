/*
 * Converts device languages to and from their one-byte codes, and rejects codes that lie outside
 * the enum.
 */
#include "qzble/model/DeviceLangType.hpp"

namespace qzble {

namespace {
// Must equal the last enumerator plus one. With 30, code 29 decodes to ukrainian and 30 decodes to
// nothing.
constexpr std::uint8_t kLanguageCount = 30;
}

std::uint8_t rawValue(DeviceLangType language) {
    return static_cast<std::uint8_t>(language);
}

std::uint8_t ocValue(DeviceLangType language) {
    return rawValue(language);
}

std::optional<DeviceLangType> fromRawDeviceLangType(std::uint8_t raw) {
    if (raw >= kLanguageCount) return std::nullopt;
    return static_cast<DeviceLangType>(raw);
}

}  // namespace qzble
