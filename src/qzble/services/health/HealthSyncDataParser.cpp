/*
 * Decodes one standard-framed notification into `HealthSyncData` records. `parse` wraps the frame
 * in a `Decoder`, whose `decode` checks the first byte and a per-command minimum length, then
 * dispatches on the command byte at index 4 to a handler that reads fixed offsets through
 * `detail::HealthFrameFields`. Stored and sport records take their time from date fields read in
 * the parser's calendar, falling back to the parser's clock when the calendar cannot place them;
 * live and one-key readings are stamped with that clock. Sleep records get a sleep day chosen by
 * the sleep protocol. If the field reader reports a failure, `parse` discards everything decoded.
 */
#include "qzble/services/health/HealthSyncDataParser.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>

#include "qzble/async/Clock.hpp"
#include "qzble/services/health/detail/HealthFrameFields.hpp"

namespace qzble {

namespace {

using Records = std::vector<HealthSyncData>;

// First byte of every frame this decodes.
constexpr std::uint8_t kStandard = 0xAB;
// Sleep fields come as hour and minute bytes; this turns minutes into milliseconds.
constexpr std::int64_t kMillisPerMinute = 60'000;

/// The decimal digits of the integer part, a point, and those of the fraction byte, read as a
/// number (36 and 12 are 36.12); 50 degrees or more is a device glitch shown as 36.5.
double celsius(std::int64_t integer, std::int64_t fraction) {
    // Read back from the text so that 36.12 is the double nearest to 36.12, as the device means it.
    const std::string text = std::to_string(integer) + "." + std::to_string(fraction);
    // If the text fails to parse, `from_chars` leaves the value at 0.0.
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    // Example: 52 and 0 reads 52.0 and becomes 36.5. 0 and 0 gives 0.0, which stored kind 0x21
    // treats as no reading.
    return value >= 50.0 ? 36.5 : value;
}

// One per `parse` call; holds the parser by reference and the frame's field reader.
class Decoder {
  public:
    Decoder(const HealthSyncDataParser& parser, ByteView frame) : p_(parser), f_(frame) {}

    Records decode();
    // `parse` checks this after `decode` and returns nothing when it is set.
    bool failed() const { return f_.failed(); }

  private:
    // The parser's clock, in seconds since 1970.
    std::int64_t now() const { return p_.currentTimeSeconds(); }

    // Fields are year offset, month, day, hour and, optionally, minute; the year is 2000 plus the
    // byte (0 gives 2000, 255 gives 2255) and seconds are always 0.
    std::optional<std::chrono::system_clock::time_point> moment(std::size_t offset, bool withMinute) {
        return p_.calendar.date({2000 + f_.u8(offset), f_.u8(offset + 1), f_.u8(offset + 2),
                                 f_.u8(offset + 3), withMinute ? f_.u8(offset + 4) : 0, 0});
    }
    // Fields the calendar rejects, such as month 13, give the current time instead of a record
    // time.
    std::int64_t recordTime(std::size_t offset, bool withMinute = true) {
        const auto at = moment(offset, withMinute);
        return at ? Calendar::secondsSince1970(*at) : now();
    }

    Records sport();
    Records sleep();
    Records oneKey();
    Records live();
    Records stored();
    Records currentStep();
    Records hourlySummary(std::int64_t t, std::size_t p, std::size_t q);
    std::optional<std::int64_t> sleepDay(std::int64_t timestamp, QZHealthSleepProtocol applied) const;

    const HealthSyncDataParser& p_;
    detail::HealthFrameFields f_;
};

// Each minimum length covers the highest fixed offset its handler reads: `live` reads index 6 and
// so needs 7 bytes, `sport` reads up to index 18 and needs 19.
Records Decoder::decode() {
    if (f_.size() < 5 || f_.u8(0) != kStandard) return {};
    switch (f_.u8(4)) {
        case 0x31:
            return f_.size() < 7 ? Records{} : live();
        case 0x32:
            return f_.size() < 10 ? Records{} : oneKey();
        case 0x51:
            return f_.size() < 6 ? Records{} : stored();
        case 0x52:
            return f_.size() < 14 ? Records{} : sleep();
        case 0xB7:
            return f_.size() < 19 ? Records{} : sport();
        default:
            return {};
    }
}

// Time fields occupy indexes 6 to 10, so duration starts at 11.
Records Decoder::sport() {
    HealthSyncSport s;
    s.type = f_.u8(5);
    s.timestampSeconds = recordTime(6);
    s.duration = f_.be16(11);
    s.steps = f_.be16(13);
    s.calories = f_.be16(15);
    // Example: bytes 3 and 25 give 3 × 1000 + 25 × 10 = 3,250 m.
    s.distanceMeters = f_.u8(17) * 1000 + f_.u8(18) * 10;
    s.heartRateBpm = f_.size() >= 20 ? f_.u8(19) : 0;
    // A zero byte leaves the maximum heart rate unset rather than storing 0.
    if (f_.size() >= 21 && f_.u8(20) != 0) s.maximumHeartRateBpm = f_.u8(20);
    // Marks this layout; stored kind 0x16 uses 2.
    s.protocolVersion = 3;
    return {HealthSyncData::Sport{s}};
}

// Returns the day as year × 10000 + month × 100 + day. Under `allDay`, sleep from 20:00 on counts
// toward the next day; under `middayCutoff`, sleep before 12:00 counts toward the previous day.
// Example: 22:00 on day 14 under `allDay` gives day 15. A timestamp that cannot be turned into an
// instant gives no day; a failed day shift keeps the unshifted day.
std::optional<std::int64_t> Decoder::sleepDay(std::int64_t timestamp, QZHealthSleepProtocol applied) const {
    const auto instant = Calendar::instantFromSeconds(timestamp);
    if (!instant) return std::nullopt;
    const auto at = *instant;
    const int hour = p_.calendar.components(at).hour;
    std::int64_t shift = 0;
    if (applied == QZHealthSleepProtocol::allDay && hour >= 20) shift = 1;
    if (applied == QZHealthSleepProtocol::middayCutoff && hour < 12) shift = -1;
    const auto day = shift == 0 ? at : p_.calendar.addingDays(at, shift).value_or(at);
    const CalendarComponents c = p_.calendar.components(day);
    return std::int64_t{c.year} * 10000 + c.month * 100 + c.day;
}

Records Decoder::sleep() {
    HealthSyncSleep s;
    s.timestampSeconds = recordTime(6);
    s.type = f_.u8(11);
    // Duration is a big-endian minute count at indexes 12 and 13.
    s.durationMinutes = f_.be16(12);
    QZHealthSleepProtocol applied = p_.sleepProtocol;
    // Types 3, 4 and 17 only come from devices that count sleep over the whole day.
    if (applied == QZHealthSleepProtocol::unknown && (s.type == 3 || s.type == 4 || s.type == 17)) {
        applied = QZHealthSleepProtocol::allDay;
    }
    s.protocolVersion = applied;
    // With the protocol still unknown, `sleepDay` stays unset.
    if (applied != QZHealthSleepProtocol::unknown) s.sleepDay = sleepDay(s.timestampSeconds, applied);
    return {HealthSyncData::Sleep{s}};
}

// A zero byte means no reading, so one frame gives zero to three records, all stamped now; blood
// pressure needs both values.
Records Decoder::oneKey() {
    const std::int64_t stamp = now();
    Records out;
    if (const auto bpm = f_.u8(6); bpm != 0) out.push_back(HealthSyncData::HeartRate{stamp, bpm});
    if (const auto oxygen = f_.u8(7); oxygen != 0) out.push_back(HealthSyncData::BloodOxygen{stamp, oxygen});
    const std::int64_t systolic = f_.u8(8);
    const std::int64_t diastolic = f_.u8(9);
    if (systolic != 0 && diastolic != 0)
        out.push_back(HealthSyncData::BloodPressure{stamp, systolic, diastolic});
    return out;
}

// Each reading type comes in two subtype bytes; the value sits at index 6 and, for blood pressure
// and temperature, index 7.
Records Decoder::live() {
    const std::int64_t stamp = now();
    const std::int64_t a = f_.u8(6);
    switch (f_.u8(5)) {
        case 0x09:
        case 0x0A:
            if (a == 0) return {};
            return {HealthSyncData::HeartRate{stamp, a}};
        case 0x11:
        case 0x12:
            if (a == 0) return {};
            return {HealthSyncData::BloodOxygen{stamp, a}};
        case 0x21:
        case 0x22: {
            // `decode` only guaranteed 7 bytes, so the second value needs its own length check.
            if (f_.size() < 8) return {};
            const std::int64_t b = f_.u8(7);
            if (a == 0 || b == 0) return {};
            return {HealthSyncData::BloodPressure{stamp, a, b}};
        }
        case 0x41:
            if (a == 0) return {};
            // Immunity values are capped at 100.
            return {HealthSyncData::Immunity{stamp, std::min<std::int64_t>(a, 100)}};
        case 0x81:
            if (f_.size() < 8) return {};
            // Temperature is not filtered for zero, unlike the other live readings.
            return {HealthSyncData::Temperature{stamp, celsius(a, f_.u8(7))}};
        default:
            return {};
    }
}

Records Decoder::currentStep() {
    HealthSyncCurrentStep s;
    const std::int64_t stamp = now();
    // The start of the hour holding the live stamp.
    // Counting back the local minutes also finds the right hour when clocks were set back.
    if (const auto at = Calendar::instantFromSeconds(stamp)) {
        const CalendarComponents c = p_.calendar.components(*at);
        // Example: a stamp at local 10:37:20 becomes stamp − 37 × 60 − 20, the start of 10:00.
        s.timestampSeconds = stamp - c.minute * 60 - c.second;
    } else {
        s.timestampSeconds = now();
    }
    s.steps = f_.be24(6);
    s.calories = f_.be24(9);
    // Example: bytes 1 and 30 are 90 minutes, 5,400,000 ms.
    s.shallowSleepMillis = (f_.u8(12) * 60 + f_.u8(13)) * kMillisPerMinute;
    s.deepSleepMillis = (f_.u8(14) * 60 + f_.u8(15)) * kMillisPerMinute;
    s.soberCount = f_.u8(16);
    // The trailing fields are optional and read only when the frame is long enough; otherwise they
    // keep their defaults.
    if (f_.size() >= 19) s.activityDurationRaw = f_.be16(17);
    if (f_.size() >= 20) s.activityCount = f_.u8(19);
    return {HealthSyncData::CurrentStep{s}};
}

// `t` is the record time, `p` the offset of the step count, and `q` the offset of the optional
// sleep-and-activity block, which needs `q + 8` bytes. Steps and calories take three bytes each,
// followed by heart rate, oxygen and the two blood-pressure bytes at `p + 6` to `p + 9`.
Records Decoder::hourlySummary(std::int64_t t, std::size_t p, std::size_t q) {
    Records out;
    HealthSyncStep step;
    step.timestampSeconds = t;
    step.steps = f_.be24(p);
    step.calories = f_.be24(p + 3);
    const bool extension = f_.size() >= q + 8;
    if (extension) {
        step.shallowSleepMillis = (f_.u8(q) * 60 + f_.u8(q + 1)) * kMillisPerMinute;
        step.deepSleepMillis = (f_.u8(q + 2) * 60 + f_.u8(q + 3)) * kMillisPerMinute;
        step.soberCount = f_.u8(q + 4);
        step.activityDurationRaw = f_.be16(q + 5);
        step.activityCount = f_.u8(q + 7);
    }
    // An all-zero step record is kept only when the extension block is present.
    if (step.steps != 0 || step.calories != 0 || extension) out.push_back(HealthSyncData::Step{step});
    const std::int64_t bpm = f_.u8(p + 6);
    const std::int64_t oxygen = f_.u8(p + 7);
    const std::int64_t systolic = f_.u8(p + 8);
    const std::int64_t diastolic = f_.u8(p + 9);
    if (bpm != 0) out.push_back(HealthSyncData::HeartRate{t, bpm});
    if (oxygen != 0) out.push_back(HealthSyncData::BloodOxygen{t, oxygen});
    if (systolic != 0 && diastolic != 0) out.push_back(HealthSyncData::BloodPressure{t, systolic, diastolic});
    return out;
}

// For the single-reading kinds the value is byte 11; when it is absent it is 0, and those kinds
// then give nothing.
Records Decoder::stored() {
    const std::size_t n = f_.size();
    const std::int64_t kind = f_.u8(5);
    const std::int64_t value = n >= 12 ? f_.u8(11) : 0;
    switch (kind) {
        case 0x08:
            return n < 17 ? Records{} : currentStep();
        case 0x09: {
            if (n < 20) return {};
            HealthSyncMet met{now(), {}};
            // Seven big-endian values at indexes 6 to 19, which is why 20 bytes are required.
            for (std::size_t i = 0; i < 7; ++i) met.values.push_back(f_.be16(6 + 2 * i));
            return {HealthSyncData::Met{met}};
        }
        case 0x0A: {
            if (n < 30) return {};
            HealthSyncPressure24Hour day{now(), {}};
            // One byte per hour at indexes 6 to 29.
            for (std::size_t i = 0; i < 24; ++i) day.values.push_back(f_.u8(6 + i));
            return {HealthSyncData::Pressure24Hour{day}};
        }
        case 0x0B:
            if (n < 12 || value == 0) return {};
            return {HealthSyncData::Pressure{recordTime(6), value}};
        case 0x11:
            if (n < 12 || value == 0) return {};
            return {HealthSyncData::HeartRate{recordTime(6), value}};
        case 0x12:
            if (n < 12 || value == 0) return {};
            return {HealthSyncData::BloodOxygen{recordTime(6), value}};
        case 0x13:
            if (n < 13) return {};
            return {HealthSyncData::Temperature{recordTime(6), celsius(value, f_.u8(12))}};
        case 0x14: {
            if (n < 13) return {};
            const std::int64_t diastolic = f_.u8(12);
            if (value == 0 || diastolic == 0) return {};
            return {HealthSyncData::BloodPressure{recordTime(6), value, diastolic}};
        }
        case 0x16: {
            if (n < 19) return {};
            HealthSyncSport s;
            s.type = f_.u8(6);
            // This layout shifts the time fields to 7 to 11 because the type byte sits at 6.
            s.timestampSeconds = recordTime(7);
            s.duration = f_.be16(12);
            s.steps = f_.be16(14);
            s.calories = f_.be16(16);
            s.heartRateBpm = f_.u8(18);
            s.protocolVersion = 2;
            return {HealthSyncData::Sport{s}};
        }
        case 0x18:
            if (n < 12 || value == 0) return {};
            return {HealthSyncData::Immunity{recordTime(6), std::min<std::int64_t>(value, 100)}};
        case 0x20:
            if (n < 20) return {};
            // The hour-only time (minute 0); with `p` = 10 the readings end at index 19, inside
            // the 20 bytes checked.
            return hourlySummary(recordTime(6, false), 10, 20);
        case 0x21: {
            if (n < 13) return {};
            const std::int64_t t = recordTime(6, false);
            Records out;
            if (const auto immunity = f_.u8(10); immunity != 0) {
                out.push_back(HealthSyncData::Immunity{t, std::min<std::int64_t>(immunity, 100)});
            }
            // Temperature from bytes 11 and 12; 0 and 0 give 0.0 and are skipped.
            if (const double c = celsius(f_.u8(11), f_.u8(12)); c != 0.0) {
                out.push_back(HealthSyncData::Temperature{t, c});
            }
            return out;
        }
        case 0x22:
            if (n < 21) return {};
            // With `p` = 11 the readings end at index 20, inside the 21 bytes checked.
            return hourlySummary(recordTime(6), 11, 21);
        default:
            return {};
    }
}

}  // namespace

// With an empty clock, `defaultCurrentTimeSeconds` is used.
HealthSyncDataParser::HealthSyncDataParser(Calendar calendar, QZHealthSleepProtocol sleepProtocol,
                                           std::function<std::int64_t()> currentTimeSeconds)
    : calendar(std::move(calendar)),
      currentTimeSeconds(currentTimeSeconds ? std::move(currentTimeSeconds) : &defaultCurrentTimeSeconds),
      sleepProtocol(sleepProtocol) {}

// The async wall clock, in seconds since 1970.
std::int64_t HealthSyncDataParser::defaultCurrentTimeSeconds() {
    return Calendar::secondsSince1970(async::wallNow());
}

// Records decoded before a failed read are dropped along with the rest, so a frame gives either
// all its records or none.
std::vector<HealthSyncData> HealthSyncDataParser::parse(ByteView frame) const {
    Decoder decoder(*this, frame);
    Records records = decoder.decode();
    if (decoder.failed()) return {};
    return records;
}

}  // namespace qzble
