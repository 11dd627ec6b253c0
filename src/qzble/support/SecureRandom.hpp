#pragma once

#include <cstdint>
#include <span>

#include "qzble/support/UUID.hpp"

namespace qzble {

/// Fills `out` from the operating system's cryptographically secure source (getrandom). Throws
/// `std::system_error` when the source fails; it never falls back to a weaker generator.
void fillSecureRandom(std::span<std::uint8_t> out);

/// A version 4 UUID whose random bits come from `fillSecureRandom`: for values that must not be
/// guessed (tokens that authorise an answer), unlike `UUID::random()`.
[[nodiscard]] UUID secureRandomUUID();

}  // namespace qzble
