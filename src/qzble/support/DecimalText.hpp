#pragma once

#include <chrono>
#include <string>

namespace qzble {

/// The shortest decimal text that reads back to `value`, always in positional form (never an
/// exponent); a whole number keeps ".0" ("1700000000.0", "0.1", "-2.5").
[[nodiscard]] std::string shortestDecimalText(double value);

/// Seconds since 1970 as the double nearest to the instant's exact value (whole seconds plus
/// nanoseconds), not the product of two rounded steps.
[[nodiscard]] double secondsSince1970Exactly(std::chrono::system_clock::time_point instant);

}  // namespace qzble
