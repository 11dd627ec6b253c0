#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "qzble/services/settings/DeviceSetupCommandBuilder.hpp"
#include "qzble/support/TimeZone.hpp"

namespace qzble {

class BLECommandExecutor;
struct QZWeatherReport;

/// The session's weather service: shapes a report into the device's weather frames (seven days,
/// twenty-four hours, twenty-four pressures, the update time) and sends them in order. Each call
/// fails with the executor's error unchanged and sends nothing after a failure. Stateless: calls
/// may overlap from any thread (their frames may interleave in the command queue).
class WeatherService {
  public:
    /// The current date and time.
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    /// `calendar` is the zone whose Gregorian clock gives the update time; `now` is read once per
    /// report. `executor` must not be null.
    WeatherService(std::shared_ptr<BLECommandExecutor> executor, TimeZone calendar, Clock now);
    WeatherService(const WeatherService&) = delete;
    WeatherService& operator=(const WeatherService&) = delete;

    void sendCityName(const std::string& cityName);
    void setWeatherSwitch(bool enabled);
    void setDefaultWeatherUnit(bool isFahrenheit);
    /// City, seven days, highs and lows, hours, UV and pressure, then the pressure history with
    /// the update time read after the fifth frame. An empty day list, or a value a frame cannot
    /// carry, fails with `protocolInvalid` before anything is sent.
    void sendWeather(const QZWeatherReport& report);

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const DeviceSetupCommandBuilder& builder() const { return builder_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    DeviceSetupCommandBuilder builder_;
    TimeZone calendar_;
    Clock now_;
};

}  // namespace qzble
