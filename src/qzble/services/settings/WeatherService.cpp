/*
 * Turns a `QZWeatherReport` into fixed-size lists and has the `DeviceSetupCommandBuilder` turn
 * those lists into frames, which the shared executor then sends. The lists are seven days,
 * twenty-four hours of the first day, and twenty-four pressures of the first day. `sendWeather`
 * builds every frame before sending any, so a value the builder refuses stops the report while the
 * device still has nothing of it. It then sends five frames in order and rebuilds the pressure and
 * altitude frame last, with the hour and minute read from the calendar at that point. The three
 * setters each build and send a single frame.
 */
#include "qzble/services/settings/WeatherService.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/services/settings/QZWeatherReport.hpp"
#include "qzble/services/settings/WeatherModels.hpp"
#include "qzble/services/settings/detail/SettingsFrames.hpp"

namespace qzble {

using namespace settings_detail;

namespace {

constexpr std::size_t kDays = 7;
constexpr std::size_t kHours = 24;

// Cuts a list to `count` entries or repeats its last entry up to `count`; an empty list stays
// empty.
template <class T>
std::vector<T> padded(std::vector<T> list, std::size_t count) {
    // First cut, then pad: with count 7, ten entries become the first seven, and three entries
    // become those three followed by four copies of the third.
    if (list.size() > count) list.resize(count);
    // The emptiness check is needed because `back()` on an empty vector is undefined, so an empty
    // list is returned as it came.
    if (!list.empty()) list.resize(count, list.back());
    return list;
}

// Reads at most the first seven days and stores each day's low and high as decimal text, since the
// daily model keeps them as strings. `sendWeather` has already refused an empty day list, so
// padding always yields seven entries here.
std::vector<WeatherDailyModel> dailyList(const QZWeatherReport& report) {
    std::vector<WeatherDailyModel> days;
    for (const auto& day : report.days) {
        if (days.size() == kDays) break;
        days.push_back({clampedByte(day.code), std::to_string(day.tempMin), std::to_string(day.tempMax)});
    }
    return padded(std::move(days), kDays);
}

// When the first day has no hours, all twenty-four entries are one synthetic hour: the day's
// clamped code, the `truncatedAverage` of its high and low, and zero wind and humidity. Otherwise
// at most twenty-four hours are kept and the last one is repeated.
std::vector<WeatherHourlyModel> hourlyList(const QZWeatherDay& first) {
    std::vector<WeatherHourlyModel> hours;
    for (const auto& hour : first.hours) {
        if (hours.size() == kHours) break;
        hours.push_back({clampedByte(hour.code), hour.temp, hour.wind360, hour.humidity});
    }
    if (hours.empty()) {
        const WeatherHourlyModel synthetic{clampedByte(first.code),
                                           truncatedAverage(first.tempMax, first.tempMin), 0, 0};
        return std::vector<WeatherHourlyModel>(kHours, synthetic);
    }
    return padded(std::move(hours), kHours);
}

// Unlike `padded`, this fills the missing hours with the day's own pressure rather than the last
// hour's. Five hours give five hour pressures plus nineteen copies of `first.pressure`, and zero
// hours give twenty-four copies.
std::vector<std::int64_t> pressureList(const QZWeatherDay& first) {
    std::vector<std::int64_t> pressures;
    for (const auto& hour : first.hours) {
        if (pressures.size() == kHours) break;
        pressures.push_back(hour.pressure);
    }
    pressures.resize(kHours, first.pressure);
    return pressures;
}

}  // namespace

// Only stores its arguments; `executor` is dereferenced on every call without a null check.
WeatherService::WeatherService(std::shared_ptr<BLECommandExecutor> executor, TimeZone calendar, Clock now)
    : executor_(std::move(executor)), calendar_(std::move(calendar)), now_(std::move(now)) {}

// The builder runs before `execute`, so a name it refuses throws and nothing is sent.
void WeatherService::sendCityName(const std::string& cityName) {
    executor_->execute(builder_.sendWeatherCity(cityName));
}

void WeatherService::setWeatherSwitch(bool enabled) {
    executor_->execute(builder_.sendWeatherSwitch(enabled));
}

void WeatherService::setDefaultWeatherUnit(bool isFahrenheit) {
    executor_->execute(builder_.setDefaultWeatherUnit(isFahrenheit));
}

void WeatherService::sendWeather(const QZWeatherReport& report) {
    // The first day supplies the hourly, UV and pressure data, and `padded` leaves an empty list
    // empty, so without this check the frames would be built from missing data.
    if (report.days.empty())
        throw QZBLEError::protocolInvalidMessage("weather report days must not be empty");
    const auto& first = report.days.front();
    const auto days = dailyList(report);
    const auto pressures = pressureList(first);
    // Every frame is built before the first is sent, so a value no frame can carry refuses the
    // whole report instead of leaving the device with half of it. The last frame is built again
    // once its update time is known.
    const std::vector<BLECommand> leading = {
        builder_.sendWeatherCity(report.cityName),
        builder_.sendWeather7Days(days),
        builder_.sendWeatherHighLow(days),
        builder_.sendWeatherExpand(hourlyList(first), first.uvIndex, 0),
        builder_.sendWeatherUVPressure(first.uvIndex, first.pressure),
    };
    (void)builder_.sendWeatherPressureAltitude(pressures, report.altitude, 0, 0);

    // Stops at the first failing send and throws its error, so the final frame is then never sent.
    executeInOrder(*executor_, leading);
    // `now_` is read only after the five leading frames have gone out, so the update time is when
    // they finished, not when the call began.
    const auto updated = calendar_.components(now_());
    executor_->execute(
        builder_.sendWeatherPressureAltitude(pressures, report.altitude, updated.hour, updated.minute));
}

}  // namespace qzble
