/*
 * Converts the sport session state and the switch response to their bytes and back; each reader
 * gives nothing outside its enum's codes.
 */
#include "qzble/services/settings/QZSportSessionData.hpp"

namespace qzble {

std::uint8_t rawValue(QZSportSessionState state) {
    return static_cast<std::uint8_t>(state);
}

std::optional<QZSportSessionState> fromRawQZSportSessionState(std::uint8_t raw) {
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<QZSportSessionState>(raw);
}

std::uint8_t rawValue(QZSportSwitchResponse response) {
    return static_cast<std::uint8_t>(response);
}

std::optional<QZSportSwitchResponse> fromRawQZSportSwitchResponse(std::uint8_t raw) {
    // The byte is unsigned, so only values above 2 are refused.
    if (raw > 2) return std::nullopt;
    return static_cast<QZSportSwitchResponse>(raw);
}

}  // namespace qzble
