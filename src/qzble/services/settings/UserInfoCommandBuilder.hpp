#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/model/QZGender.hpp"

namespace qzble {

class Calendar;
struct PeriodModel;

/// Builds the user-information frames: profile, temperature unit, user name with the avatar
/// checksum, contacts, menstrual data, station messages, first-connect status, Bluetooth queries
/// and temperature switches. Stateless and pure; usable from any thread. Values a frame cannot
/// carry (outside the ranges named below) are refused with `QZBLEError::protocolInvalidMessage`
/// rather than written truncated.
struct UserInfoCommandBuilder {
    /// AB 00 0C FF 74 80 + stepDistance, age, height, weight, distanceUnit, targetSteps / 1000,
    /// temperatureUnit, energyUnit, gender code (male 01, female 00, unknown 02); each clamped.
    BLECommand setUserInfo(std::int64_t heightCM, std::int64_t weightKG, std::int64_t age, QZGender gender,
                           std::int64_t stepDistanceCM, std::int64_t distanceUnit, std::int64_t targetSteps,
                           std::int64_t temperatureUnit, std::int64_t energyUnit) const;
    /// AB 00 04 FF EF 80 unit (clamped).
    BLECommand sendTemperatureUnit(std::int64_t unit) const;
    /// EA len FF 74 01 status crc n name (UTF-16 big-endian); status 0-255, checksum 0-65535, at
    /// most 127 UTF-16 units of name. Packetized above 20 bytes.
    BLECommand sendUserName(const std::string& name, std::int64_t avatarCRC, std::int64_t status) const;
    /// EA 00 07 00 02 01 type compare crc: type and compare clamped, the checksum's low 16 bits.
    BLECommand synchronizeInfoEnd(std::int64_t type, std::int64_t compare, std::int64_t crc) const;

    /// AB 00 05 FF A5 80 sosIndex countNumber; both 0-255.
    BLECommand sendSOSContact(std::int64_t sosIndex, std::int64_t countNumber) const;
    /// AB len FF A2 slot name (UTF-8); packetized above 20 bytes.
    BLECommand sendContactName(const std::string& name, std::int64_t index, std::int64_t type) const;
    /// AB len FF A3 slot count digits; packetized above 20 bytes. At most 255 characters are
    /// left once the number is filtered.
    BLECommand sendContactPhone(const std::string& phone, std::int64_t index, std::int64_t type) const;

    /// AB 00 05 FF E7 00 index status; both 0-255.
    BLECommand sendMenstruationCheckPass(std::int64_t index, std::int64_t status) const;
    /// AB len FF E7 01 crc + kind, start date, day count per period, dates in the phone's
    /// calendar. Checksum 0-65535, start years 2000-2127, 0-255 days.
    BLECommand sendMenstruationPeriods(const std::vector<PeriodModel>& periods, std::int64_t crc) const;
    BLECommand sendMenstruationPeriods(const std::vector<PeriodModel>& periods, std::int64_t crc,
                                       const Calendar& calendar) const;

    /// AB len FF 72 80 23 02 text; always packetized; awaits the 0x72 answer.
    BLECommand sendStationMessage(const std::string& text) const;
    /// AB len FF E2 80 02 t title content; the title at most 255 bytes; always packetized; awaits
    /// the 0xE2 answer.
    BLECommand sendStationNews(const std::string& title, const std::string& content) const;
    /// AB len FF E0 80 status m model u userId: the model cut to 13 characters; status 0-255,
    /// model and user ID at most 255 bytes. Carries the account's user ID, so traffic lines
    /// redact it. Packetized above 20 bytes; awaits nothing.
    BLECommand sendFirstConnectStatus(std::int64_t status, const std::string& phoneModel,
                                      const std::string& userId) const;

    /// AB 00 03 FF A6 80; awaits the 0xA6 answer.
    BLECommand queryClassicBTStatus() const;
    /// AB 00 03 FF A1 80.
    BLECommand untieClassicBT() const;
    /// AB 00 04 FF E3 80 01; awaits the 0xE3 answer.
    BLECommand queryAudioBTStatus() const;
    /// EA 00 04 FF E3 01 paired.
    BLECommand sendAudioBluetoothPairingStatus(bool isPaired) const;
    /// AB 00 04 FF 86 80 enabled.
    BLECommand setContinuousTemperature(bool enabled) const;
    /// AB 00 04 FF 32 80 enabled.
    BLECommand setOneTemperature(bool enabled) const;

    /// Types 1, 2 and 3 mark slots of their own (FE, FF, FD); any other type gives the index,
    /// clamped to 0-255.
    static std::uint8_t contactSlot(std::int64_t index, std::int64_t type);
    /// The characters of a phone number the device receives: "+" (as "A") and decimal digits of
    /// any script (as ASCII digits), a leading "+86" dropped.
    static std::string phoneCharacters(const std::string& phone);
    /// One byte per pair of characters read as two decimal digits (a pair that is not gives 0),
    /// and for an odd count the last character's digit value (or 0).
    static Bytes phoneNumberBytes(const std::string& characters);
    /// The profile frame's gender code.
    static std::uint8_t genderCode(QZGender gender);
};

}  // namespace qzble
