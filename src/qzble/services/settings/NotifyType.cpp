/*
 * Maps notification sources to their device byte and back, reading nothing for 0, the unused 25 or
 * anything above 35.
 */
#include "qzble/services/settings/NotifyType.hpp"

namespace qzble {

std::uint8_t rawValue(NotifyType type) {
    return static_cast<std::uint8_t>(type);
}

std::uint8_t ocValue(NotifyType type) {
    return rawValue(type);
}

std::optional<NotifyType> fromRawNotifyType(std::uint8_t raw) {
    if (raw == 0 || raw == 25 || raw > 35) return std::nullopt;
    return static_cast<NotifyType>(raw);
}

}  // namespace qzble
