#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qzble {

/// The identifier of an install job: `prefix` directly followed by the instant in seconds since
/// 1970, as the shortest positional decimal text that reads back to the same double
/// ("ota-1700000000.0", "dial-1700000000.75"). Every install route names its jobs this way.
[[nodiscard]] std::string transferTaskID(std::string_view prefix, std::chrono::system_clock::time_point at);
/// The same at the present wall time of the library's clock.
[[nodiscard]] std::string transferTaskID(std::string_view prefix);

}  // namespace qzble
