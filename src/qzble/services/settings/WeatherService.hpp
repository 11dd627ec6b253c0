#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "qzble/services/settings/DeviceSetupCommandBuilder.hpp"
#include "qzble/support/Calendar.hpp"

namespace qzble {

class BLECommandExecutor;
struct QZWeatherReport;

/// The session's weather service: shapes a report into the device's weather frames (seven days,
/// twenty-four hours, twenty-four pressures, the update time) and sends them in order. Each call
/// fails with the executor's error unchanged and sends nothing after a failure. Of the values a
/// frame cannot carry, codes and temperatures are clamped; the others (UV index, pressures, wind,
/// humidity, altitude, a long city name) are refused with `protocolInvalid`, and a refused call
/// sends nothing. Stateless: calls may overlap from any thread (their frames may interleave in
/// the command queue).
class WeatherService {
  public:
    /// The current date and time.
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    /// `calendar` gives the hour and minute of the update time; `now` is read once per report.
    /// `executor` must not be null.
    WeatherService(std::shared_ptr<BLECommandExecutor> executor, Calendar calendar, Clock now);
    WeatherService(const WeatherService&) = delete;
    WeatherService& operator=(const WeatherService&) = delete;

    /// A name of more than 255 UTF-8 bytes is refused.
    void sendCityName(const std::string& cityName);
    void setWeatherSwitch(bool enabled);
    void setDefaultWeatherUnit(bool isFahrenheit);
    /// City, seven days, highs and lows, hours, UV and pressure, then the pressure history with
    /// the update time read after the fifth frame.
    ///
    /// Only the first seven days and the first day's first twenty-four hours are read: their
    /// numbers are converted as below; the later days' UV index, pressure and hours are not sent.
    /// - Clamped: day and hour codes to 0-255, of which the frames keep the low 4 bits (17 goes
    ///   out as 1, 300 as 15); temperatures to -127...127, the seven-day frame's after the day's
    ///   low and high are averaged (truncated toward zero).
    /// - Refused with `protocolInvalid` before anything is sent: an empty day list; a city name
    ///   of more than 255 UTF-8 bytes; the first day's UV index outside 0-255; its pressure, or an
    ///   hour's, outside 0-65535; an hour's wind direction outside 0-65535 or humidity outside
    ///   0-255; an altitude beyond -65535...65535.
    void sendWeather(const QZWeatherReport& report);

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const DeviceSetupCommandBuilder& builder() const { return builder_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    DeviceSetupCommandBuilder builder_;
    Calendar calendar_;
    Clock now_;
};

}  // namespace qzble
