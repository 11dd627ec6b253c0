/*
 * Decodes health notifications from the device into HealthDataEvent values. parse frames raw bytes
 * with BLEFrameParser and passes extended 0xEA frames only as raw sleep-apnea data. Standard 0xAB
 * frames go to a per-call Decoder, which dispatches on byte 4 and, for some commands, on byte 5.
 * Decoder reads through HealthFrameFields, whose failed() reports a read that fell off the frame;
 * parse then drops every event of that frame. Dates inside frames become Unix seconds through the
 * injected or system calendar, and the injected clock supplies the current year and a fallback
 * time.
 */
#include "qzble/services/health/HealthDataResponseParser.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "qzble/async/Clock.hpp"
#include "qzble/services/health/detail/HealthFrameFields.hpp"

namespace qzble {

namespace {

using std::chrono::system_clock;
using Fields = detail::HealthFrameFields;
using Events = std::vector<HealthDataEvent>;

constexpr std::uint8_t kStandard = 0xAB;
constexpr std::uint8_t kExtended = 0xEA;
// Heart rates above this produce no respiratory-rate event. At or below it, the rate is bpm / 4,
// so 191 gives 47.
constexpr std::int64_t kLargestBreathingHeartRate = 191;

// Joins the two bytes as written: 36 and 5 give "36.5".
std::string temperatureText(std::int64_t integer, std::int64_t fraction) {
    return std::to_string(integer) + "." + std::to_string(fraction);
}

/// Readings of 50 degrees or more are device glitches; the device protocol shows 36.5 instead.
std::string cappedTemperatureText(std::int64_t integer, std::int64_t fraction) {
    // For example, 50 and 0 give "36.5", while 49 and 9 give "49.9".
    if (static_cast<double>(integer) + static_cast<double>(fraction) / 10.0 >= 50.0) return "36.5";
    return temperatureText(integer, fraction);
}

// Returns a fixed estimate, not a reading: 5.7 for hours 0 to 8, 11, 12 and 16 to 18, and 7.2 for
// every other hour.
double estimatedBloodSugar(std::int64_t hour) {
    const bool resting = (hour >= 0 && hour <= 8) || hour == 11 || hour == 12 || (hour >= 16 && hour <= 18);
    return resting ? 5.7 : 7.2;
}

template <class Record>
std::shared_ptr<Record> make() {
    return std::make_shared<Record>();
}

/// The parse of one frame: the calendar, the clock and the frame's fields.
class Decoder {
  public:
    /// Without a calendar the system's is made on first use: most frames carry no date, and
    /// making one reads the time-zone database.
    Decoder(const std::optional<Calendar>& calendar, const std::function<system_clock::time_point()>& now,
            ByteView frame)
        : given_(calendar ? &*calendar : nullptr), now_(now), f_(frame) {}

    // Returns the events for the command byte. It returns none when the frame is too short for
    // that command's fixed fields or when the command is not handled.
    Events decodeStandard(std::uint8_t command);
    /// A read fell off the frame: whatever was decoded is not to be trusted.
    bool failed() const { return f_.failed(); }

  private:
    /// 0 to 99 is 2000 plus the byte; any other (signed) value means the phone's current year.
    std::int64_t year(std::int64_t byte) {
        // Reads the byte as signed: 24 gives 2024, while 100 to 127 and every byte from 0x80 up
        // (negative here) fall back to the current year in the calendar.
        const auto signedByte = static_cast<std::int8_t>(static_cast<std::uint8_t>(byte));
        if (signedByte >= 0 && signedByte <= 99) return 2000 + signedByte;
        return calendar().components(now_()).year;
    }

    /// Record time of the date-time field at `offset` (five bytes, or four with minute 0).
    std::int64_t recordTime(std::size_t offset, bool withMinute) {
        // A date the calendar cannot form falls back to now_, so a bad date still yields a stamp
        // instead of failing. Seconds are always 0.
        const LocalDateTime fields{year(f_.u8(offset)),
                                   f_.u8(offset + 1),
                                   f_.u8(offset + 2),
                                   f_.u8(offset + 3),
                                   withMinute ? f_.u8(offset + 4) : 0,
                                   0};
        return Calendar::secondsSince1970(calendar().date(fields).value_or(now_()));
    }

    /// The record's date and time stamp from the date-time field at byte 6.
    void dateFromByte6(HxAllDataModel& record, bool withMinute) {
        // The stamp and the separate fields come from the same bytes. min is left untouched when
        // the field has no minute.
        record.timeStamp = recordTime(6, withMinute);
        record.year = year(f_.u8(6));
        record.month = f_.u8(7);
        record.day = f_.u8(8);
        record.hour = f_.u8(9);
        if (withMinute) record.min = f_.u8(10);
    }

    // The respiratory rate is derived, not read: 72 bpm gives 18. Live and one-key readings pass
    // withBreathing as false, so only dated records produce it.
    Events heartRate(std::int64_t ts, std::int64_t bpm, bool withBreathing) {
        auto record = make<HXOffLineHeartModel>();
        record->timestamp = ts;
        record->heartRate = bpm;
        Events out{{HealthDataEvent::OneHeartRate{record}}};
        if (withBreathing && bpm <= kLargestBreathingHeartRate) {
            out.push_back({HealthDataEvent::RespiratoryRate{ts, bpm / 4}});
        }
        return out;
    }
    HealthDataEvent bloodOxygen(std::int64_t ts, std::int64_t oxygen) {
        auto record = make<HXOffLineOxygenModel>();
        record->timestamp = ts;
        record->oxygen = oxygen;
        return {HealthDataEvent::OneBloodOxygen{record}};
    }
    HealthDataEvent bloodPressure(std::int64_t ts, std::int64_t systolic, std::int64_t diastolic) {
        auto record = make<HXOffLineBloodModel>();
        record->timestamp = ts;
        record->systolic = systolic;
        record->diastolic = diastolic;
        return {HealthDataEvent::OneBloodPressure{record}};
    }
    // Steps and calories are big-endian, four bytes each when wide and three otherwise, and the
    // five sleep bytes follow them. From p = 6 the last read is byte 18 when wide and byte 16 when
    // not, both within the callers' 19-byte minimum.
    HealthDataEvent realTime(std::size_t p, bool wide) {
        auto record = make<HXRealTimeDataModel>();
        const std::size_t width = wide ? 4 : 3;
        record->step = wide ? f_.be32(p) : f_.be24(p);
        record->cal = wide ? f_.be32(p + width) : f_.be24(p + width);
        const std::size_t q = p + 2 * width;
        record->lightSleepHour = f_.u8(q);
        record->lightSleepMinute = f_.u8(q + 1);
        record->deepSleepHour = f_.u8(q + 2);
        record->deepSleepMinute = f_.u8(q + 3);
        record->wakeupNumber = f_.u8(q + 4);
        return {HealthDataEvent::RealTimeData{record}};
    }

    // Reads bytes 6 to 19: the date without a minute at 6 to 9, three-byte steps at 10, calories
    // at 13, then heart, oxygen and the two pressures. This is why callers require 20 bytes.
    std::shared_ptr<HxAllDataModel> hourlySummary() {
        auto record = make<HxAllDataModel>();
        dateFromByte6(*record, false);
        record->step = f_.be24(10);
        record->cal = f_.be24(13);
        record->heart = f_.u8(16);
        record->oxygen = f_.u8(17);
        record->systolicPressure = f_.u8(18);
        record->diastolicPressure = f_.u8(19);
        return record;
    }

    Events liveMeasurement();
    Events oneKey();
    Events currentData();
    Events sport();
    Events stored();
    std::optional<HealthDataEvent> minuteRuleBloodSugar();

    // Prefers the injected calendar; otherwise it builds the system calendar once per Decoder and
    // reuses it for the rest of the frame.
    const Calendar& calendar() {
        if (given_) return *given_;
        if (!current_) current_.emplace(Calendar::current());
        return *current_;
    }

    // given_ and now_ refer to the parser's own members, which outlive this Decoder because a
    // Decoder exists only inside one parse call.
    const Calendar* given_;
    std::optional<Calendar> current_;
    const std::function<system_clock::time_point()>& now_;
    Fields f_;
};

Events Decoder::decodeStandard(std::uint8_t command) {
    const std::size_t n = f_.size();
    switch (command) {
        // Dated single readings: the date-time is at bytes 6 to 10 and the value at byte 11, plus
        // byte 12 for pressure and temperature pairs, hence the 12- or 13-byte minimums.
        case 0x09:
        case 0x0A:
            if (n < 12) return {};
            return heartRate(recordTime(6, true), f_.u8(11), true);
        case 0x0B:
            if (n < 12) return {};
            return {{HealthDataEvent::Pressure{recordTime(6, true), f_.u8(11)}}};
        case 0x11:
            if (n < 12) return {};
            return {bloodOxygen(recordTime(6, true), f_.u8(11))};
        case 0x12:
            if (n < 13) return {};
            return {bloodPressure(recordTime(6, true), f_.u8(11), f_.u8(12))};
        case 0x13:
            if (n < 13) return {};
            return {{HealthDataEvent::BodyTemperature{recordTime(6, true),
                                                      temperatureText(f_.u8(11), f_.u8(12))}}};
        case 0x18:
            if (n < 12) return {};
            return {{HealthDataEvent::Immunity{recordTime(6, true), f_.u8(11)}}};
        case 0x20:
            if (n < 20) return {};
            return {{HealthDataEvent::OnHourData{hourlySummary()}}};
        // One stamp without a minute, from bytes 6 to 9, serves both events: immunity is at byte
        // 10 and temperature at 11 and 12. Unlike stored(), zero values are not filtered here.
        case 0x21: {
            if (n < 13) return {};
            const std::int64_t ts = recordTime(6, false);
            return {{HealthDataEvent::Immunity{ts, f_.u8(10)}},
                    {HealthDataEvent::BodyTemperature{ts, temperatureText(f_.u8(11), f_.u8(12))}}};
        }
        case 0x31:
            return n < 7 ? Events{} : liveMeasurement();
        case 0x32:
            return n < 10 ? Events{} : oneKey();
        case 0x41:
            if (n < 7) return {};
            return {{HealthDataEvent::Immunity{0, f_.u8(6)}}};
        case 0x51:
            return n < 8 ? Events{} : stored();
        case 0x52: {
            if (n < 14) return {};
            // Emits the decoded segment (stamp, byte 11, and a 16-bit value at 12) and also the
            // whole frame copied into a sleep model.
            const qzble::SleepRecord segment{recordTime(6, true), f_.u8(11), f_.be16(12)};
            auto whole = make<HXSleepDataModel>();
            whole->data.assign(f_.frame().begin(), f_.frame().end());
            return {{HealthDataEvent::SleepRecord{segment}}, {HealthDataEvent::Sleep{whole}}};
        }
        case 0x84:
            return n < 19 ? Events{} : currentData();
        // No length check: the frame is passed on whole, and parse has already required five
        // bytes.
        case 0x85: {
            auto whole = make<HXSleepDataModel>();
            whole->data.assign(f_.frame().begin(), f_.frame().end());
            return {{HealthDataEvent::Sleep{whole}}};
        }
        case 0x86:
            if (n < 8) return {};
            // This reading carries no date, so its stamp is 0.
            return {{HealthDataEvent::BodyTemperature{0, temperatureText(f_.u8(6), f_.u8(7))}}};
        case 0xB7:
            return n < 19 ? Events{} : sport();
        default:
            return {};
    }
}

// Byte 5 names the measurement and byte 6 holds its value. A zero value means nothing was measured
// and yields no event. Events carry stamp 0, and immunity is capped at 100.
Events Decoder::liveMeasurement() {
    const std::size_t n = f_.size();
    const std::int64_t a = f_.u8(6);
    switch (f_.u8(5)) {
        case 0x09:
        case 0x0A:
            if (a == 0) return {};
            return heartRate(0, a, false);
        case 0x11:
        case 0x12:
            if (a == 0) return {};
            return {bloodOxygen(0, a)};
        case 0x21:
        case 0x22: {
            if (n < 8) return {};
            const std::int64_t b = f_.u8(7);
            if (a == 0 || b == 0) return {};
            return {bloodPressure(0, a, b)};
        }
        case 0x41:
            if (a == 0) return {};
            return {{HealthDataEvent::Immunity{0, std::min<std::int64_t>(a, 100)}}};
        case 0x81:
            if (n < 8) return {};
            return {{HealthDataEvent::BodyTemperature{0, cappedTemperatureText(a, f_.u8(7))}}};
        default:
            return {};
    }
}

// A frame of 14 bytes or more carries a four-byte device stamp and all four values as one record.
// A shorter frame of 10 to 13 bytes gives a separate event for each nonzero value, with stamp 0.
Events Decoder::oneKey() {
    if (f_.size() >= 14) {
        auto record = make<HXAllKey>();
        record->timestamp = f_.be32(6);
        record->systolicPressure = f_.u8(10);
        record->diastolicPressure = f_.u8(11);
        record->bloodOxygen = f_.u8(12);
        record->heartRate = f_.u8(13);
        return {{HealthDataEvent::OneKeyResult{record}}};
    }
    Events out;
    // Assigning rather than appending is fine because out is still empty, so the heart-rate event
    // always comes first.
    if (const auto bpm = f_.u8(6); bpm != 0) out = heartRate(0, bpm, false);
    if (const auto oxygen = f_.u8(7); oxygen != 0) out.push_back(bloodOxygen(0, oxygen));
    const std::int64_t systolic = f_.u8(8);
    const std::int64_t diastolic = f_.u8(9);
    if (systolic != 0 && diastolic != 0) out.push_back(bloodPressure(0, systolic, diastolic));
    return out;
}

Events Decoder::currentData() {
    const std::size_t n = f_.size();
    switch (f_.u8(5)) {
        case 0x80:
            return {realTime(6, true)};
        // Trailing readings are taken only when the frame reaches them, so a 23-byte frame leaves
        // heart, oxygen and both pressures at their defaults.
        case 0x81: {
            if (n < 23) return {};
            auto record = make<HxAllDataModel>();
            record->timeStamp = f_.be32(6);  // the device's own stamp, as sent
            // Here the year is a full 16-bit value, not the offset-from-2000 byte handled by
            // year().
            record->year = f_.be16(10);
            record->month = f_.u8(12);
            record->day = f_.u8(13);
            record->hour = f_.u8(14);
            record->step = f_.be32(15);
            record->cal = f_.be32(19);
            if (n >= 24) record->heart = f_.u8(23);
            if (n >= 25) record->oxygen = f_.u8(24);
            if (n >= 26) record->systolicPressure = f_.u8(25);
            if (n >= 27) record->diastolicPressure = f_.u8(26);
            return {{HealthDataEvent::OnHourData{record}}};
        }
        default:
            return {};
    }
}

Events Decoder::sport() {
    auto record = make<HxAllDataModel>();
    record->type = f_.u8(5);
    dateFromByte6(*record, true);
    record->exciseMinute = f_.be16(11);
    record->step = f_.be16(13);
    record->cal = f_.be16(15);
    // Bytes 17 and 18 count thousands and tens: 3 and 25 give 3250. The heart-rate byte at 19 is
    // optional.
    record->distance = static_cast<double>(f_.u8(17) * 1000 + f_.u8(18) * 10);
    if (f_.size() >= 20) record->hRValue = f_.u8(19);
    return {{HealthDataEvent::SportData{record}}};
}

// Yields an estimate only for a reading on or near the hour: minute 0 keeps the hour, 50 to 59
// moves to the next hour, and 1 to 49 give nothing. For example, 7:52 becomes 8:00, giving 5.7,
// while 9:00 gives 7.2.
std::optional<HealthDataEvent> Decoder::minuteRuleBloodSugar() {
    const std::int64_t minute = f_.u8(10);
    std::int64_t hour = f_.u8(9);
    if (minute >= 1 && minute <= 49) return std::nullopt;
    if (minute >= 50) hour += 1;  // hour 24 rolls over into the next day
    const auto moment = calendar().date({year(f_.u8(6)), f_.u8(7), f_.u8(8), hour, 0, 0});
    // An impossible date yields no estimate, rather than falling back to now like recordTime.
    if (!moment) return std::nullopt;
    return HealthDataEvent{HealthDataEvent::BloodSugar{
        Calendar::secondsSince1970(*moment), estimatedBloodSugar(calendar().components(*moment).hour)}};
}

// Byte 5 selects the stored record type. Unlike decodeStandard, this path drops zero readings,
// caps immunity at 100 and applies the 50-degree temperature cap.
Events Decoder::stored() {
    const std::size_t n = f_.size();
    switch (f_.u8(5)) {
        case 0x08:
            if (n < 19) return {};
            return {realTime(6, false)};
        case 0x0B:
            if (n < 12 || f_.u8(11) == 0) return {};
            return {{HealthDataEvent::Pressure{recordTime(6, true), f_.u8(11)}}};
        case 0x11: {
            if (n < 12 || f_.u8(11) == 0) return {};
            Events out = heartRate(recordTime(6, true), f_.u8(11), true);
            // The heart-rate event comes first, followed by the optional blood-sugar estimate
            // built from the same date bytes.
            if (auto sugar = minuteRuleBloodSugar()) out.push_back(std::move(*sugar));
            return out;
        }
        case 0x12:
            if (n < 12 || f_.u8(11) == 0) return {};
            return {bloodOxygen(recordTime(6, true), f_.u8(11))};
        case 0x13:
            if (n < 13) return {};
            return {{HealthDataEvent::BodyTemperature{recordTime(6, true),
                                                      cappedTemperatureText(f_.u8(11), f_.u8(12))}}};
        case 0x14:
            if (n < 13 || f_.u8(11) == 0 || f_.u8(12) == 0) return {};
            return {bloodPressure(recordTime(6, true), f_.u8(11), f_.u8(12))};
        case 0x18:
            if (n < 12 || f_.u8(11) == 0) return {};
            return {{HealthDataEvent::Immunity{recordTime(6, true), std::min<std::int64_t>(f_.u8(11), 100)}}};
        case 0x20: {
            if (n < 20) return {};
            auto summary = hourlySummary();
            Events out{{HealthDataEvent::OnHourData{summary}}};
            // A blood-sugar estimate accompanies the summary only when a heart rate was recorded,
            // using the summary's stamp and hour.
            if (summary->heart >= 1) {
                out.push_back(
                    {HealthDataEvent::BloodSugar{summary->timeStamp, estimatedBloodSugar(summary->hour)}});
            }
            return out;
        }
        case 0x21: {
            if (n < 13) return {};
            const std::int64_t ts = recordTime(6, false);
            Events out;
            if (const auto immunity = f_.u8(10); immunity != 0) {
                out.push_back({HealthDataEvent::Immunity{ts, std::min<std::int64_t>(immunity, 100)}});
            }
            std::string text = cappedTemperatureText(f_.u8(11), f_.u8(12));
            // Both temperature bytes being zero print as "0.0", which is treated as no reading.
            if (text != "0.0") out.push_back({HealthDataEvent::BodyTemperature{ts, std::move(text)}});
            return out;
        }
        default:
            return {};
    }
}

}  // namespace

// Delegates to the other constructor with a default-constructed BLEFrameParser.
HealthDataResponseParser::HealthDataResponseParser() : HealthDataResponseParser(BLEFrameParser{}) {}

// An empty now function is replaced by async::wallNow, so Decoder can always call it.
HealthDataResponseParser::HealthDataResponseParser(BLEFrameParser fp, std::optional<Calendar> calendar,
                                                   std::function<system_clock::time_point()> now)
    : fp(fp), calendar(std::move(calendar)), now(now ? std::move(now) : [] { return async::wallNow(); }) {}

// A quick pre-check on the raw frame that looks only at bytes 0 and 4. It accepts the standard
// commands decodeStandard handles and the extended 0x2A, so parse may still return no events for a
// frame it accepts.
bool HealthDataResponseParser::mayDecode(const Bytes& frame) {
    if (frame.size() < 5) return false;
    if (frame[0] == kExtended) return frame[4] == 0x2A;
    if (frame[0] != kStandard) return false;
    switch (frame[4]) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x11:
        case 0x12:
        case 0x13:
        case 0x18:
        case 0x20:
        case 0x21:
        case 0x31:
        case 0x32:
        case 0x41:
        case 0x51:
        case 0x52:
        case 0x84:
        case 0x85:
        case 0x86:
        case 0xB7:
            return true;
        default:
            return false;
    }
}

// Bytes that BLEFrameParser cannot frame give no events.
std::vector<HealthDataEvent> HealthDataResponseParser::parse(ByteView data) const {
    const auto frame = fp.parse(data);
    if (!frame) return {};
    return parse(*frame);
}

std::vector<HealthDataEvent> HealthDataResponseParser::parse(const BLEFrame& frame) const {
    const Bytes& raw = frame.rawData;
    detail::HealthFrameFields f(raw);
    if (f.size() < 5) return {};
    const std::int64_t header = f.u8(0);
    const auto command = static_cast<std::uint8_t>(f.u8(4));
    if (header == kExtended) {
        // The sleep-apnea frame is the one record whose declared length is checked.
        if (command == 0x2A && f.size() >= 6 && f.be16(1) >= 3 && f.u8(5) == 0x01) {
            // The event carries the raw frame undecoded; every other extended frame gives nothing.
            return {{HealthDataEvent::SleepApneaRaw{raw}}};
        }
        return {};
    }
    if (header != kStandard) return {};
    Decoder decoder(calendar, now, raw);
    Events events = decoder.decodeStandard(command);
    // A read past the end anywhere in the decode discards all events of the frame, including those
    // built before that read.
    if (decoder.failed()) return {};
    return events;
}

}  // namespace qzble
