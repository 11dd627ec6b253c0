// The notification, query, QR-code and maintenance frames of DeviceSetupCommandBuilder.

#include <cmath>
#include <string>

#include "qzble/services/settings/DeviceSetupCommandBuilder.hpp"
#include "qzble/services/settings/UserInfoModel.hpp"
#include "qzble/services/settings/detail/SettingsFrames.hpp"
#include "qzble/support/TimeZone.hpp"

namespace qzble {

using namespace settings_detail;

namespace {

// Command codes given to legacySetter, legacyQuery, featureFrame or buildFrame below.
// kNotification is shared by both setNotification forms and setMessageNotify, which differ in
// marker and builder.
constexpr std::uint8_t kNotification = 0x72;
constexpr std::uint8_t kBattery = 0x91;
constexpr std::uint8_t kVersion = 0x92;
constexpr std::uint8_t kVersionV2 = 0x9B;
constexpr std::uint8_t kSerialNumber = 0xAA;
constexpr std::uint8_t kFindDevice = 0x71;
constexpr std::uint8_t kFactoryReset = 0xFF;
constexpr std::uint8_t kEnterISP = 0x25;
constexpr std::uint8_t kHeartbeat = 0x0B;
constexpr std::uint8_t kQRCode = 0xA8;
constexpr std::uint8_t kUserInfo = 0x74;
constexpr std::uint8_t kSyncEnd = 0x02;

// Leading key bytes of the two featureFrame payloads below, each placed ahead of that frame's
// other fields.
constexpr std::uint8_t kHeartbeatReplyKey = 0x02;
constexpr std::uint8_t kSyncEndKey = 0x01;
// Written as a fixed byte in every user-info frame, right after the marker; no field of
// UserInfoModel feeds it.
constexpr std::uint8_t kStepLengthCM = 0x46;
// Length field n + 3 must fit 16 bits.
constexpr std::size_t kMaxQRCodeBytes = 65532;

// Takes the difference of the calendar years of now and of the birthday, both read in zone,
// without comparing month or day: a birthday of 31 December 2000 read on 1 January 2024 gives 24.
// birthdaySeconds counts seconds from the system clock's epoch and may be fractional or negative.
std::int64_t ageInYears(double birthdaySeconds, std::chrono::system_clock::time_point now,
                        const TimeZone& zone) {
    // A birthday the clock cannot represent would be undefined to convert: the system clock
    // counts nanoseconds in 64 bits, about 292 years either side of 1970.
    constexpr double kLimit = 9e9;
    // NaN and infinities fail isfinite and are refused along with out-of-range values. 9e9 seconds
    // is roughly 285 years, inside the clock's span, so every value that passes can be converted.
    if (!std::isfinite(birthdaySeconds) || std::fabs(birthdaySeconds) > kLimit)
        refuse("user info", "birthday is not a date the clock can hold");
    // duration_cast to the clock's integer tick truncates any fraction of a tick toward zero
    // before the time point is formed.
    const auto birthday =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(birthdaySeconds)));
    // Converting each year to int64 before subtracting keeps a negative result, from a birthday
    // after now, representable; syncUserInfo then passes it through checkedByte.
    return std::int64_t{zone.components(now).year} - zone.components(birthday).year;
}

}  // namespace

// Typed form: the marker, the raw value of type, then the on/off flag, sent as a legacy setter
// under kNotification.
BLECommand DeviceSetupCommandBuilder::setNotification(NotifyType type, bool enabled) const {
    return legacySetter(kNotification, Bytes{kLegacyMarker, rawValue(type), flag(enabled)});
}

// Same three-byte layout as the NotifyType form, except that the id byte comes from
// clampedByte(messageID) instead of from an enum.
BLECommand DeviceSetupCommandBuilder::setNotification(std::int64_t messageID, bool enabled) const {
    return legacySetter(kNotification, Bytes{kLegacyMarker, clampedByte(messageID), flag(enabled)});
}

// Goes through settingsFrame with kSettingsMarker rather than the legacy setter, under the same
// kNotification code. The three flags are written in argument order.
BLECommand DeviceSetupCommandBuilder::setMessageNotify(bool redPoint, bool notify, bool hideDetails) const {
    return settingsFrame(kNotification,
                         Bytes{kSettingsMarker, flag(redPoint), flag(notify), flag(hideDetails)});
}

// Queries go through legacyQuery. The bytes after the marker are fixed for each query, and only
// getVersion adds a value from the caller, the isConnect flag.
BLECommand DeviceSetupCommandBuilder::getBatteryLevel() const {
    return legacyQuery(kBattery, Bytes{kLegacyMarker, 0x01});
}

BLECommand DeviceSetupCommandBuilder::getVersion(bool isConnect) const {
    return legacyQuery(kVersion, Bytes{kLegacyMarker, 0x01, flag(isConnect)});
}

BLECommand DeviceSetupCommandBuilder::getVersionV2() const {
    return legacyQuery(kVersionV2, Bytes{kLegacyMarker, 0x01});
}

// The serial-number query carries the marker alone.
BLECommand DeviceSetupCommandBuilder::getDeviceSN() const {
    return legacyQuery(kSerialNumber, Bytes{kLegacyMarker});
}

// findDevice and factoryReset are setters whose payload is only the marker; sendEnterISP adds one
// fixed byte.
BLECommand DeviceSetupCommandBuilder::findDevice() const {
    return legacySetter(kFindDevice, Bytes{kLegacyMarker});
}

BLECommand DeviceSetupCommandBuilder::factoryReset() const {
    return legacySetter(kFactoryReset, Bytes{kLegacyMarker});
}

BLECommand DeviceSetupCommandBuilder::sendEnterISP() const {
    return legacySetter(kEnterISP, Bytes{kLegacyMarker, 0x01});
}

// A featureFrame whose whole payload is the reply key.
BLECommand DeviceSetupCommandBuilder::sendRespondHeartBeat() const {
    return featureFrame(kHeartbeat, Bytes{kHeartbeatReplyKey});
}

// The payload is bindType followed by the raw bytes of the text, with no encoding conversion. An
// empty text still sends the bindType byte, and at the 65532-byte limit the payload is 65533
// bytes.
BLECommand DeviceSetupCommandBuilder::sendQRCode(const std::string& text, std::uint8_t bindType) const {
    if (text.size() > kMaxQRCodeBytes)
        refuse("QR code", "longer than 65532 bytes: " + std::to_string(text.size()));
    Bytes payload{bindType};
    payload.insert(payload.end(), text.begin(), text.end());
    auto cmd = command(buildFrame(kStandardHeader, kSystemChannel, kQRCode, payload), false, std::nullopt,
                       std::nullopt);
    // Packetizing is decided from the finished frame, so the bytes buildFrame adds count along
    // with the text.
    cmd.requiresPacketizing = needsPacketizing(cmd.data);
    return cmd;
}

BLECommand DeviceSetupCommandBuilder::syncUserInfo(const UserInfoModel& info,
                                                   std::chrono::system_clock::time_point now,
                                                   const TimeZone& zone) const {
    // goalNum is sent in thousands, and integer division truncates toward zero. The accepted range
    // -999 to 255999 is therefore exactly what lands in 0 to 255: 12345 gives 12, and -999 gives
    // 0. This check runs before the age is computed.
    if (info.goalNum < -999 || info.goalNum > 255999)
        refuse("step goal", "out of range -999 to 255999: " + std::to_string(info.goalNum));
    // The age goes through checkedByte, like the sync type and compare values in
    // synchronizeInfoEnd, so an age outside a byte stops the frame.
    const auto age = checkedByte(ageInYears(info.birthday, now, zone), "age");
    // After the step-length byte come the age, height, weight, unit flag, goal in thousands,
    // temperature flag, energyUnit and gender flag. The temperature flag is set for any
    // temperatureUnit other than 1, whereas the unit and gender flags are set only when their
    // field equals 1.
    return legacySetter(
        kUserInfo, Bytes{kLegacyMarker, kStepLengthCM, age, info.height, info.weight, flag(info.unit == 1),
                         static_cast<std::uint8_t>(info.goalNum / 1000), flag(info.temperatureUnit != 1),
                         info.energyUnit, flag(info.gender == 1)});
}

// Reads the clock and the current zone at call time; the three-argument form lets a caller fix
// both and get repeatable output.
BLECommand DeviceSetupCommandBuilder::syncUserInfo(const UserInfoModel& info) const {
    return syncUserInfo(info, std::chrono::system_clock::now(), TimeZone::current());
}

// crc is checked first, in its own statement. Braced lists are evaluated left to right, so type is
// checked next and compare last.
BLECommand DeviceSetupCommandBuilder::synchronizeInfoEnd(std::int64_t type, std::int64_t compare,
                                                         std::int64_t crc) const {
    const auto checksum = checkedU16(crc, "settings checksum");
    // The checksum goes high byte first: 0x1234 is sent as 0x12, 0x34.
    return featureFrame(kSyncEnd,
                        Bytes{kSyncEndKey, checkedByte(type, "sync type"), checkedByte(compare, "compare"),
                              static_cast<std::uint8_t>(checksum >> 8), static_cast<std::uint8_t>(checksum)});
}

}  // namespace qzble
