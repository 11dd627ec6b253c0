#pragma once

#include <cstdint>
#include <string>

namespace qzble {

/// One day of the legacy weather forecast.
struct WeatherDailyModel {
    /// Weather condition code; the seven-day frame keeps 4 bits of it.
    std::uint8_t code = 0;
    /// Decimal integer texts with an optional sign, parsed only when the frame is built.
    std::string tempMin;
    std::string tempMax;

    friend bool operator==(const WeatherDailyModel&, const WeatherDailyModel&) = default;
};

/// One hour of the legacy weather forecast.
struct WeatherHourlyModel {
    std::uint8_t code = 0;
    std::int64_t temp = 0;
    /// Wind direction, 0-360.
    std::int64_t wind360 = 0;
    std::int64_t humidity = 0;

    friend bool operator==(const WeatherHourlyModel&, const WeatherHourlyModel&) = default;
};

}  // namespace qzble
