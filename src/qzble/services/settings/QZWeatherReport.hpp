#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qzble {

/// One hour of a forecast.
struct QZWeatherHour {
    std::int64_t temp = 0;
    std::int64_t code = 0;
    std::int64_t humidity = 0;
    std::int64_t wind360 = 0;
    std::int64_t pressure = 0;

    friend bool operator==(const QZWeatherHour&, const QZWeatherHour&) = default;
};

/// One day of a forecast; only the first day's hours reach the device.
struct QZWeatherDay {
    std::int64_t tempMax = 0;
    std::int64_t tempMin = 0;
    std::int64_t code = 0;
    std::int64_t uvIndex = 0;
    std::int64_t pressure = 0;
    std::vector<QZWeatherHour> hours;

    friend bool operator==(const QZWeatherDay&, const QZWeatherDay&) = default;
};

/// What the host hands the weather service: the city, the days in forecast order (not empty)
/// and the altitude of the location.
struct QZWeatherReport {
    std::string cityName;
    std::vector<QZWeatherDay> days;
    std::int64_t altitude = 0;

    friend bool operator==(const QZWeatherReport&, const QZWeatherReport&) = default;
};

}  // namespace qzble
