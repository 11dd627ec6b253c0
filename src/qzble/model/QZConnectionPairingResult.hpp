/*
 * Maps the device's one-byte answer to the connection request onto named results and back.
 */
#pragma once

#include <cstdint>
#include <optional>

namespace qzble {

/// The device's answer to the connection request.
enum class QZConnectionPairingResult : std::uint8_t {
    accepted = 0,
    rejected = 1,
    timedOut = 2,
    accountNotBound = 3,
    accountMismatch = 4,
};

constexpr std::uint8_t rawValue(QZConnectionPairingResult value) {
    return static_cast<std::uint8_t>(value);
}

constexpr std::optional<QZConnectionPairingResult> fromRawQZConnectionPairingResult(std::uint8_t raw) {
    // The cases run without gaps from 0, so a single upper bound suffices: 5 or above gives
    // nothing.
    if (raw > rawValue(QZConnectionPairingResult::accountMismatch)) return std::nullopt;
    return static_cast<QZConnectionPairingResult>(raw);
}

}  // namespace qzble
