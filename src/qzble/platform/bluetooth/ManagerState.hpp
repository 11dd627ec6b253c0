#pragma once

#include <cstdint>
#include <optional>

namespace qzble::platform {

/// Power and permission state of the Bluetooth central, with the platform's raw values. A backend
/// may report a raw value outside the table; callers treat it as "not usable yet".
enum class ManagerState : std::int64_t {
    unknown = 0,
    resetting = 1,
    unsupported = 2,
    unauthorized = 3,
    poweredOff = 4,
    poweredOn = 5,
};

constexpr std::int64_t rawValue(ManagerState state) noexcept {
    return static_cast<std::int64_t>(state);
}

constexpr std::optional<ManagerState> fromRawManagerState(std::int64_t raw) noexcept {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<ManagerState>(raw);
}

}  // namespace qzble::platform
