/*
 * Builds the frames for the user's profile, temperature options, menstrual periods, station
 * messages, first-connect data, classic and audio Bluetooth, and emergency contacts. Each method
 * only returns a BLECommand and keeps no state; sending is left to the caller. Byte values are
 * either clamped by clampedByte or refused by checkedByte, checkedU16 and refuse. Most frames go
 * out unanswered through unmatched, and the station texts go through packetizedQuery. The contact
 * methods share contactSlot, phoneCharacters and phoneNumberBytes.
 */
#include "qzble/services/settings/UserInfoCommandBuilder.hpp"

#include <cmath>
#include <string>

#include "qzble/services/settings/PeriodModel.hpp"
#include "qzble/services/settings/SettingsChecksums.hpp"
#include "qzble/services/settings/detail/SettingsFrames.hpp"
#include "qzble/support/Calendar.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

using namespace settings_detail;

namespace {

constexpr std::uint8_t kUserInfo = 0x74;
constexpr std::uint8_t kTemperatureUnit = 0xEF;
constexpr std::uint8_t kUserNameKey = 0x01;
constexpr std::uint8_t kSyncEnd = 0x02;
constexpr std::uint8_t kSyncEndKey = 0x01;
constexpr std::uint8_t kMenstruation = 0xE7;
constexpr std::uint8_t kStationMessage = 0x72;
constexpr std::uint8_t kStationNews = 0xE2;
constexpr std::uint8_t kFirstConnect = 0xE0;
constexpr std::uint8_t kClassicBTStatus = 0xA6;
constexpr std::uint8_t kUntieClassicBT = 0xA1;
constexpr std::uint8_t kAudioBT = 0xE3;
constexpr std::uint8_t kContinuousTemperature = 0x86;
constexpr std::uint8_t kOneTemperature = 0x32;
// The number of UTF-16 units a user name may hold; at two bytes each, 127 units make 254 bytes,
// which fits the one-byte length field.
constexpr std::size_t kMaxNameUnits = 127;
// The phone model is cut to this many user-visible characters, not bytes.
constexpr std::size_t kPhoneModelCharacters = 13;
constexpr double kSecondsPerDay = 86400.0;
constexpr std::uint8_t kSOSContact = 0xA5;
constexpr std::uint8_t kContactName = 0xA2;
constexpr std::uint8_t kContactPhone = 0xA3;
// The limit on the phone number's filtered character count, which travels in one length byte.
constexpr std::size_t kMaxPhoneCharacters = 255;

// No answer is awaited, and the frame is split into packets only when needsPacketizing says it is
// too long for one write.
BLECommand unmatched(std::uint8_t cmd, ByteView payload) {
    auto result =
        command(buildFrame(kStandardHeader, kSystemChannel, cmd, payload), false, std::nullopt, std::nullopt);
    result.requiresPacketizing = needsPacketizing(result.data);
    return result;
}

// Frames the device answers with the same command byte; cut into packets whatever their length.
BLECommand packetizedQuery(std::uint8_t cmd, ByteView payload) {
    auto result = command(buildFrame(kStandardHeader, kSystemChannel, cmd, payload), true, std::nullopt, cmd);
    result.requiresPacketizing = true;
    return result;
}

// Guards a length byte: 255 passes, and 256 is refused with the field name and the actual count in
// the message.
std::uint8_t byteCount(std::size_t count, std::string_view what) {
    if (count > 0xFF) refuse(what, "longer than 255 bytes: " + std::to_string(count));
    return static_cast<std::uint8_t>(count);
}

void appendText(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Device code of a period kind; unknown kinds are sent as the plain period.
std::uint8_t periodCode(std::uint8_t type) {
    switch (type) {
        case 1:
            return 0x01;
        case 2:
            return 0x03;
        case 3:
            return 0x04;
        default:
            return 0x02;
    }
}

void appendPeriod(Bytes& out, const PeriodModel& period, const Calendar& calendar) {
    // Whole days from start to end. A NaN or infinite time fails the isfinite checks before any
    // cast is made.
    const double days = (period.endTime - period.startTime) / kSecondsPerDay;
    if (!std::isfinite(period.startTime) || !std::isfinite(days))
        refuse("menstrual period", "has a time that is not a finite number");
    // Seconds far outside the calendar's range are refused below; the bound keeps the cast defined.
    const auto start =
        std::abs(period.startTime) < 1e15
            ? Calendar::instantFromSeconds(static_cast<std::int64_t>(std::floor(period.startTime)))
            : std::nullopt;
    // The start is floored to whole seconds (1.7 becomes 1, -0.5 becomes -1) before the calendar
    // turns it into an instant; seconds the calendar cannot place are refused here.
    if (!start) refuse("menstrual period start", "beyond the calendar");
    const auto date = calendar.components(*start);
    // The year travels in seven bits as an offset from 2000, so only 2000-2127 fit.
    if (date.year < 2000 || date.year > 2127)
        refuse("menstrual period start", "outside the years 2000-2127: " + std::to_string(date.year));
    // The day count includes the start day, so a period ending 4.5 days after its start gives 5.
    // An end less than two days before the start still passes, as 0 or 1.
    const double dayCount = std::trunc(days) + 1;
    if (dayCount < 0 || dayCount > 255) refuse("menstrual period", "outside 0-255 days");
    // Packs the year offset, month and day into 7, 4 and 5 bits. For 2024-03-15, 24*512 + 3*32 +
    // 15 = 12399, sent as 30 6F.
    const auto packed = static_cast<std::uint16_t>((date.year - 2000) * 512 + date.month * 32 + date.day);
    out.push_back(periodCode(period.type));
    out.push_back(static_cast<std::uint8_t>(packed >> 8));
    out.push_back(static_cast<std::uint8_t>(packed));
    out.push_back(static_cast<std::uint8_t>(dayCount));
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Types 1, 2 and 3 pick fixed slots whatever the index. Any other type uses the index clamped into
// a byte, so index 300 gives 255.
std::uint8_t UserInfoCommandBuilder::contactSlot(std::int64_t index, std::int64_t type) {
    switch (type) {
        case 1:
            return 0xFE;
        case 2:
            return 0xFF;
        case 3:
            return 0xFD;
        default:
            return clampedByte(index);
    }
}

std::string UserInfoCommandBuilder::phoneCharacters(const std::string& phone) {
    // Digits of other scripts are mapped to their values here: paired as they are, they would
    // reach the device as zeros. Numeric characters that are not decimal digits are dropped.
    std::string kept;
    // Works on UTF-16 units and rejoins each valid surrogate pair into one code point, so digits
    // outside the basic plane are recognised.
    const auto units = toUtf16(phone);
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t codePoint = units[i];
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        if (codePoint == U'+') {
            kept.push_back('+');
        } else if (auto digit = decimalDigitValue(codePoint)) {
            kept.push_back(static_cast<char>('0' + *digit));
        }
    }
    // The +86 prefix is removed only at the very start, after filtering, so "(+86) 138-00" becomes
    // "13800". Any other plus then becomes 'A', so "+1 555" ends as "A1555".
    if (kept.rfind("+86", 0) == 0) kept.erase(0, 3);
    for (auto& c : kept)
        if (c == '+') c = 'A';
    return kept;
}

// Packs two characters per byte as their decimal value 0-99. A pair holding a non-digit such as
// 'A' becomes 0, and an odd last character is sent alone. For example, "A1555" gives 00 37 05:
// "A1" becomes 0, "55" becomes 55, and "5" becomes 5.
Bytes UserInfoCommandBuilder::phoneNumberBytes(const std::string& characters) {
    Bytes out;
    out.reserve(characters.size() / 2 + 1);
    std::size_t i = 0;
    for (; i + 1 < characters.size(); i += 2) {
        const char a = characters[i];
        const char b = characters[i + 1];
        out.push_back(
            isAsciiDigit(a) && isAsciiDigit(b) ? static_cast<std::uint8_t>((a - '0') * 10 + (b - '0')) : 0);
    }
    if (i < characters.size()) out.push_back(isAsciiDigit(characters[i]) ? characters[i] - '0' : 0);
    return out;
}

std::uint8_t UserInfoCommandBuilder::genderCode(QZGender gender) {
    switch (gender) {
        case QZGender::male:
            return 0x01;
        case QZGender::female:
            return 0x00;
        case QZGender::unknown:
            return 0x02;
    }
    // An enum value outside the three cases falls past the switch and gets 2, the same code as
    // unknown.
    return 0x02;
}

// Target steps travel in thousands: 8000 gives 8, 8999 still gives 8, and 300000 gives 300, which
// is clamped to 255. Every field here is clamped and none is refused.
BLECommand UserInfoCommandBuilder::setUserInfo(std::int64_t heightCM, std::int64_t weightKG, std::int64_t age,
                                               QZGender gender, std::int64_t stepDistanceCM,
                                               std::int64_t distanceUnit, std::int64_t targetSteps,
                                               std::int64_t temperatureUnit, std::int64_t energyUnit) const {
    // The device's order, not the arguments'.
    return unmatched(
        kUserInfo, Bytes{kLegacyMarker, clampedByte(stepDistanceCM), clampedByte(age), clampedByte(heightCM),
                         clampedByte(weightKG), clampedByte(distanceUnit), clampedByte(targetSteps / 1000),
                         clampedByte(temperatureUnit), clampedByte(energyUnit), genderCode(gender)});
}

BLECommand UserInfoCommandBuilder::sendTemperatureUnit(std::int64_t unit) const {
    return unmatched(kTemperatureUnit, Bytes{kLegacyMarker, clampedByte(unit)});
}

BLECommand UserInfoCommandBuilder::sendUserName(const std::string& name, std::int64_t avatarCRC,
                                                std::int64_t status) const {
    // The avatar checksum is checked before the name is encoded. The length byte counts bytes, not
    // units, so "Ann" gives 6. A name of more than 127 units is refused, and each emoji counts as
    // two units.
    const auto checksum = checkedU16(avatarCRC, "avatar checksum");
    const auto encoded = utf16BigEndianBytes(name);
    if (encoded.size() > kMaxNameUnits * 2)
        refuse("user name", "longer than 127 UTF-16 units: " + std::to_string(encoded.size() / 2));
    Bytes payload{kUserNameKey, checkedByte(status, "user name status"),
                  static_cast<std::uint8_t>(checksum >> 8), static_cast<std::uint8_t>(checksum),
                  static_cast<std::uint8_t>(encoded.size())};
    payload.insert(payload.end(), encoded.begin(), encoded.end());
    auto result = settingsFrame(kUserInfo, payload);
    result.requiresPacketizing = needsPacketizing(result.data);
    return result;
}

BLECommand UserInfoCommandBuilder::synchronizeInfoEnd(std::int64_t type, std::int64_t compare,
                                                      std::int64_t crc) const {
    // The checksum keeps only its low 16 bits instead of being refused, so 70000 goes out as 4464
    // and -1 as FF FF; type and compare are clamped.
    const auto checksum = static_cast<std::uint16_t>(static_cast<std::uint64_t>(crc) & 0xFFFF);
    return featureFrame(kSyncEnd,
                        Bytes{kSyncEndKey, clampedByte(type), clampedByte(compare),
                              static_cast<std::uint8_t>(checksum >> 8), static_cast<std::uint8_t>(checksum)});
}

BLECommand UserInfoCommandBuilder::sendMenstruationCheckPass(std::int64_t index, std::int64_t status) const {
    // Both values are strict 0-255. This frame starts with 0x00 and the period list starts with
    // 0x01 under the same command byte.
    return unmatched(kMenstruation, Bytes{0x00, checkedByte(index, "menstrual check index"),
                                          checkedByte(status, "menstrual check status")});
}

BLECommand UserInfoCommandBuilder::sendMenstruationPeriods(const std::vector<PeriodModel>& periods,
                                                           std::int64_t crc) const {
    // Uses the current calendar, so the packed dates depend on it; the other overload takes the
    // calendar explicitly.
    return sendMenstruationPeriods(periods, crc, Calendar::current());
}

BLECommand UserInfoCommandBuilder::sendMenstruationPeriods(const std::vector<PeriodModel>& periods,
                                                           std::int64_t crc, const Calendar& calendar) const {
    const auto checksum = checkedU16(crc, "menstrual checksum");
    // The payload is 0x01, the checksum's high and low bytes, then four bytes per period, so three
    // periods make 15 bytes. If any one period is refused, the whole list is refused.
    Bytes payload{0x01, static_cast<std::uint8_t>(checksum >> 8), static_cast<std::uint8_t>(checksum)};
    payload.reserve(3 + 4 * periods.size());
    for (const auto& period : periods) appendPeriod(payload, period, calendar);
    // More than three periods exceed one packet; they are cut like every other long frame, as a
    // longer single write may be cut short by the link.
    return unmatched(kMenstruation, payload);
}

BLECommand UserInfoCommandBuilder::sendStationMessage(const std::string& text) const {
    // The text follows the fixed prefix with no length byte and runs to the end of the frame.
    Bytes payload{kLegacyMarker, 0x23, 0x02};
    appendText(payload, text);
    return packetizedQuery(kStationMessage, payload);
}

BLECommand UserInfoCommandBuilder::sendStationNews(const std::string& title,
                                                   const std::string& content) const {
    // Only the title carries a length byte and is refused over 255 bytes; the content has no
    // length byte and fills the rest.
    Bytes payload{kLegacyMarker, 0x02, byteCount(title.size(), "station news title")};
    appendText(payload, title);
    appendText(payload, content);
    return packetizedQuery(kStationNews, payload);
}

BLECommand UserInfoCommandBuilder::sendFirstConnectStatus(std::int64_t status, const std::string& phoneModel,
                                                          const std::string& userId) const {
    // The model is cut to 13 grapheme clusters before its byte length is checked. The user ID is
    // never cut and is refused over 255 bytes.
    const auto model = graphemePrefix(phoneModel, kPhoneModelCharacters);
    Bytes payload{kLegacyMarker, checkedByte(status, "first-connect status"),
                  byteCount(model.size(), "phone model")};
    appendText(payload, model);
    payload.push_back(byteCount(userId.size(), "user ID"));
    appendText(payload, userId);
    return unmatched(kFirstConnect, payload);
}

BLECommand UserInfoCommandBuilder::queryClassicBTStatus() const {
    // The classic Bluetooth status goes through legacyQuery, while untieClassicBT sends its frame
    // without waiting for an answer.
    return legacyQuery(kClassicBTStatus, Bytes{kLegacyMarker});
}

BLECommand UserInfoCommandBuilder::untieClassicBT() const {
    return unmatched(kUntieClassicBT, Bytes{kLegacyMarker});
}

BLECommand UserInfoCommandBuilder::queryAudioBTStatus() const {
    return legacyQuery(kAudioBT, Bytes{kLegacyMarker, 0x01});
}

BLECommand UserInfoCommandBuilder::sendAudioBluetoothPairingStatus(bool isPaired) const {
    // The query and this pairing report share kAudioBT. The query is a legacy frame carrying 0x01,
    // and this report is a settings frame with the settings marker and a flag byte.
    return settingsFrame(kAudioBT, Bytes{kSettingsMarker, flag(isPaired)});
}

BLECommand UserInfoCommandBuilder::setContinuousTemperature(bool enabled) const {
    return unmatched(kContinuousTemperature, Bytes{kLegacyMarker, flag(enabled)});
}

BLECommand UserInfoCommandBuilder::setOneTemperature(bool enabled) const {
    return unmatched(kOneTemperature, Bytes{kLegacyMarker, flag(enabled)});
}

BLECommand UserInfoCommandBuilder::sendSOSContact(std::int64_t sosIndex, std::int64_t countNumber) const {
    // Both values are strict 0-255, so a list of more than 255 contacts is refused here.
    return unmatched(kSOSContact, Bytes{kLegacyMarker, checkedByte(sosIndex, "SOS contact position"),
                                        checkedByte(countNumber, "contact count")});
}

BLECommand UserInfoCommandBuilder::sendContactName(const std::string& name, std::int64_t index,
                                                   std::int64_t type) const {
    // The name's raw UTF-8 bytes follow the slot with no length byte.
    Bytes payload{contactSlot(index, type)};
    payload.insert(payload.end(), name.begin(), name.end());
    return unmatched(kContactName, payload);
}

BLECommand UserInfoCommandBuilder::sendContactPhone(const std::string& phone, std::int64_t index,
                                                    std::int64_t type) const {
    // The number is filtered and checked before packing, so the length byte counts characters, not
    // packed bytes: "A1555" sends 5, then 00 37 05.
    const auto characters = phoneCharacters(phone);
    if (characters.size() > kMaxPhoneCharacters)
        refuse("contact phone", "longer than 255 characters: " + std::to_string(characters.size()));
    Bytes payload{contactSlot(index, type), static_cast<std::uint8_t>(characters.size())};
    const auto digits = phoneNumberBytes(characters);
    payload.insert(payload.end(), digits.begin(), digits.end());
    return unmatched(kContactPhone, payload);
}

}  // namespace qzble
