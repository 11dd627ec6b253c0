// The weather frames of DeviceSetupCommandBuilder.

#include <algorithm>
#include <charconv>
#include <string>

#include "qzble/services/settings/DeviceSetupCommandBuilder.hpp"
#include "qzble/services/settings/WeatherModels.hpp"
#include "qzble/services/settings/detail/SettingsFrames.hpp"

namespace qzble {

using namespace settings_detail;

namespace {

// Command codes. kWeather is reused by the seven-day, city, hourly and switch frames, which are
// told apart by header, channel and leading key.
constexpr std::uint8_t kWeather = 0x7E;
constexpr std::uint8_t kHighLow = 0x88;
constexpr std::uint8_t kUVPressure = 0x8A;
constexpr std::uint8_t kPressureAltitude = 0xE4;
constexpr std::uint8_t kWeatherUnit = 0xEF;
// Used as the header byte of the switch frame, in place of kStandardHeader or kExtendedHeader.
constexpr std::uint8_t kSwitchHeader = 0xFF;
constexpr std::uint8_t kCityKey = 0x01;
constexpr std::uint8_t kHourlyKey = 0x02;
constexpr std::uint8_t kSwitchKey = 0x01;
// Both seven-day frames require exactly this many days.
constexpr std::size_t kForecastDays = 7;
// Each of these caps matches a one-byte field: the city length and the hour count are each written
// as a single byte.
constexpr std::size_t kMaxCityBytes = 255;
constexpr std::size_t kMaxHours = 255;
// 2 × count + 8 must fit the 16-bit length field.
constexpr std::size_t kMaxPressures = 32763;

// A temperature byte carries 7 bits of magnitude. Clamping first keeps an out-of-range value at
// the nearest temperature the device can show (and makes the magnitude of INT64_MIN defined).
constexpr std::int64_t kMaxTemperatureMagnitude = 127;

// Keeps the magnitude within 7 bits: 200 gives 127, and -300 gives -127.
std::int64_t clampTemperature(std::int64_t t) {
    return std::clamp(t, -kMaxTemperatureMagnitude, kMaxTemperatureMagnitude);
}

// Code in the high nibble, sign in bit 0; then the magnitude.
void appendPackedDay(Bytes& out, std::uint8_t code, std::int64_t temperature) {
    const std::int64_t t = clampTemperature(temperature);
    // Only the low four bits of code survive the shift and mask, so code 0x13 is sent as 3. Code 3
    // with -5 degrees gives 0x31, then 0x05.
    out.push_back(static_cast<std::uint8_t>(((code << 4) & 0xF0) | (t < 0 ? 0x01 : 0x00)));
    out.push_back(static_cast<std::uint8_t>((t < 0 ? -t : t) & 0x7F));
}

// The sign goes in bit 7 here, not bit 0 as in appendPackedDay: -5 encodes as 0x85, and 20 as
// 0x14.
std::uint8_t signMagnitude(std::int64_t temperature) {
    const std::int64_t t = clampTemperature(temperature);
    if (t >= 0) return static_cast<std::uint8_t>(t & 0x7F);
    return static_cast<std::uint8_t>(0x80 | -t);
}

void requireSevenDays(const std::vector<WeatherDailyModel>& days, std::string_view what) {
    // The count must be exactly seven; six and eight are both refused.
    if (days.size() != kForecastDays) refuse(what, "needs 7 days, got " + std::to_string(days.size()));
}

// Big-endian: 1013 (0x03F5) is written as 0x03, 0xF5.
void appendU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

// Accepts an optional sign followed only by decimal digits. Anything else returns 0, including an
// empty string, a lone sign, "12.5", " 3" and values beyond int64. "-12" gives -12 and "+7" gives
// 7, and a 0 result cannot be told apart from a real zero.
std::int64_t parseWeatherTemperature(const std::string& text) {
    std::size_t digitsFrom = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) digitsFrom = 1;
    if (digitsFrom == text.size()) return 0;
    for (std::size_t i = digitsFrom; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return 0;
    // from_chars takes a minus sign but not a plus sign.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc{} || end != last) return 0;
    return value;
}

// The mean of a and b rounded toward zero, for any int64 pair. For example, 3 and 4 give halves 3
// and remainders 1, so the result is 3. -3 and -4 give -3, 3 and 5 give 4, and -3 and 4 give
// halves 1 and remainders -1, so the result is 0.
std::int64_t truncatedAverage(std::int64_t a, std::int64_t b) {
    // Halves first so that no intermediate overflows; the two remainders carry the lost half.
    const std::int64_t halves = a / 2 + b / 2;
    const std::int64_t remainders = a % 2 + b % 2;  // -2 to 2
    if (remainders == 2) return halves + 1;
    if (remainders == -2) return halves - 1;
    if (remainders == 1) return halves < 0 ? halves + 1 : halves;   // halves + 0.5 toward zero
    if (remainders == -1) return halves > 0 ? halves - 1 : halves;  // halves - 0.5 toward zero
    return halves;
}

// Each day adds one packed pair, the weather code with the average of its parsed low and high, so
// the payload is the marker plus 14 bytes.
BLECommand DeviceSetupCommandBuilder::sendWeather7Days(const std::vector<WeatherDailyModel>& days) const {
    requireSevenDays(days, "seven-day weather");
    Bytes payload{kLegacyMarker};
    for (const auto& day : days) {
        const auto average =
            truncatedAverage(parseWeatherTemperature(day.tempMin), parseWeatherTemperature(day.tempMax));
        appendPackedDay(payload, day.code, average);
    }
    return legacySetter(kWeather, payload);
}

// High then low for each day, as sign-magnitude bytes rather than the packed layout of the
// seven-day frame.
BLECommand DeviceSetupCommandBuilder::sendWeatherHighLow(const std::vector<WeatherDailyModel>& days) const {
    requireSevenDays(days, "weather highs and lows");
    Bytes payload{kLegacyMarker};
    for (const auto& day : days) {
        payload.push_back(signMagnitude(parseWeatherTemperature(day.tempMax)));
        payload.push_back(signMagnitude(parseWeatherTemperature(day.tempMin)));
    }
    return legacySetter(kHighLow, payload);
}

BLECommand DeviceSetupCommandBuilder::sendWeatherCity(const std::string& city) const {
    if (city.size() > kMaxCityBytes)
        refuse("weather city", "longer than 255 bytes: " + std::to_string(city.size()));
    // Key, one length byte, then the raw bytes of the city; an empty city sends length 0 and no
    // name.
    Bytes payload{kCityKey, static_cast<std::uint8_t>(city.size())};
    payload.insert(payload.end(), city.begin(), city.end());
    auto cmd = command(buildFrame(kExtendedHeader, kSystemChannel, kWeather, payload), false, kExtendedHeader,
                       std::nullopt);
    cmd.requiresPacketizing = needsPacketizing(cmd.data);
    return cmd;
}

BLECommand DeviceSetupCommandBuilder::sendWeatherUVPressure(std::int64_t uvIndex,
                                                            std::int64_t pressure) const {
    // The UV index must fit a byte and the pressure 16 bits; the trailing zero byte is fixed.
    Bytes payload{kLegacyMarker, checkedByte(uvIndex, "UV index")};
    appendU16(payload, checkedU16(pressure, "pressure"));
    payload.push_back(0x00);
    return legacySetter(kUVPressure, payload);
}

BLECommand DeviceSetupCommandBuilder::sendWeatherExpand(const std::vector<WeatherHourlyModel>& hourly,
                                                        std::int64_t uvIndex, std::int64_t startHour) const {
    if (hourly.size() > kMaxHours)
        refuse("hourly weather", "more than 255 hours: " + std::to_string(hourly.size()));
    // startHour is checked even when hourly is empty, but the UV index only when at least one hour
    // is present, because it is repeated in each hour's record.
    Bytes payload{kHourlyKey, static_cast<std::uint8_t>(hourly.size()), checkedByte(startHour, "start hour")};
    if (!hourly.empty()) {
        const auto uv = checkedByte(uvIndex, "UV index");
        // Six bytes per hour: packed code and temperature, wind direction high byte first,
        // humidity, then UV.
        payload.reserve(payload.size() + 6 * hourly.size());
        for (const auto& hour : hourly) {
            appendPackedDay(payload, hour.code, hour.temp);
            appendU16(payload, checkedU16(hour.wind360, "wind direction"));
            payload.push_back(checkedByte(hour.humidity, "humidity"));
            payload.push_back(uv);
        }
    }
    auto cmd = command(buildFrame(kExtendedHeader, kSystemChannel, kWeather, payload), false, kExtendedHeader,
                       std::nullopt);
    cmd.requiresPacketizing = needsPacketizing(cmd.data);
    return cmd;
}

BLECommand DeviceSetupCommandBuilder::sendWeatherPressureAltitude(const std::vector<std::int64_t>& pressures,
                                                                  std::int64_t altitude,
                                                                  std::int64_t updateHour,
                                                                  std::int64_t updateMin) const {
    if (pressures.size() > kMaxPressures)
        refuse("pressure history", "more than 32763 values: " + std::to_string(pressures.size()));
    // Range first: the magnitude of INT64_MIN does not exist.
    if (altitude < -0xFFFF || altitude > 0xFFFF)
        refuse("altitude", "beyond ±65535: " + std::to_string(altitude));
    // The flag is 1 for zero or positive altitude and is followed by the magnitude, so -120 sends
    // flag 0, then 0x00, 0x78.
    Bytes payload{kLegacyMarker, checkedByte(updateHour, "update hour"),
                  checkedByte(updateMin, "update minute"), flag(altitude >= 0)};
    // The range check above bounds the magnitude at 65535, so the cast keeps its value.
    appendU16(payload, static_cast<std::uint16_t>(altitude < 0 ? -altitude : altitude));
    payload.reserve(payload.size() + 2 * pressures.size());
    for (auto pressure : pressures) appendU16(payload, checkedU16(pressure, "pressure"));
    // Standard header; kPressureAltitude is also passed as command's fourth argument.
    auto cmd = command(buildFrame(kStandardHeader, kSystemChannel, kPressureAltitude, payload), false,
                       std::nullopt, kPressureAltitude);
    cmd.requiresPacketizing = needsPacketizing(cmd.data);
    return cmd;
}

BLECommand DeviceSetupCommandBuilder::sendWeatherSwitch(bool enabled) const {
    // Built with kSwitchHeader and kFeatureChannel; the payload is the key followed by the flag.
    return command(buildFrame(kSwitchHeader, kFeatureChannel, kWeather, Bytes{kSwitchKey, flag(enabled)}),
                   false, std::nullopt, std::nullopt);
}

BLECommand DeviceSetupCommandBuilder::setDefaultWeatherUnit(bool isFahrenheit) const {
    // A legacy setter carrying the marker and the Fahrenheit flag.
    return legacySetter(kWeatherUnit, Bytes{kLegacyMarker, flag(isFahrenheit)});
}

}  // namespace qzble
