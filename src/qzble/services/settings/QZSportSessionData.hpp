#pragma once

#include <cstdint>
#include <optional>

namespace qzble {

/// The phone's side of a sport session, as it tells the device.
enum class QZSportSessionState : std::uint8_t {
    started = 1,
    ended = 2,
    paused = 3,
    appAcknowledged = 4,
};

std::uint8_t rawValue(QZSportSessionState state);
std::optional<QZSportSessionState> fromRawQZSportSessionState(std::uint8_t raw);

/// The phone's answer to a switch the device asked for.
enum class QZSportSwitchResponse : std::uint8_t {
    rejected = 0,
    accepted = 1,
    started = 2,
};

std::uint8_t rawValue(QZSportSwitchResponse response);
std::optional<QZSportSwitchResponse> fromRawQZSportSwitchResponse(std::uint8_t raw);

/// The running figures of a sport session that the phone sends to the device.
struct QZSportSessionData {
    std::uint16_t calories = 0;
    std::uint16_t steps = 0;
    std::uint32_t distanceMeters = 0;
    std::uint16_t paceSecondsPerKm = 0;
    std::uint32_t durationSeconds = 0;

    friend bool operator==(const QZSportSessionData&, const QZSportSessionData&) = default;
};

}  // namespace qzble
