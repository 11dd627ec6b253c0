/*
 * Answers the device's settings-checksum request by comparing its two checksums with ones computed
 * here from the host profile and connect user ID. Each mismatch resends the matching data before
 * its sync-end answer, and the fixed defaults go out between the two comparisons. Every frame
 * passes through send, so the order of calls in handle is the order on the wire.
 */
#include "qzble/services/settings/SettingsCrcAutoResponder.hpp"

#include <string>

#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/services/settings/SettingsChecksums.hpp"
#include "qzble/support/Crc16.hpp"

namespace qzble {

namespace {

constexpr std::int64_t kUserChecksum = 0;
constexpr std::int64_t kDeviceChecksum = 1;

// The checksum's own gender codes, not the profile frame's.
int checksumGenderCode(QZGender gender) {
    switch (gender) {
        case QZGender::male:
            return 1;
        case QZGender::female:
            return 2;
        case QZGender::unknown:
            return 0;
    }
    // Reached only for a value outside the enum, which then counts as unknown.
    return 0;
}

}  // namespace

SettingsCrcAutoResponder::SettingsCrcAutoResponder(
    std::shared_ptr<BLECommandExecutor> executor,
    SettingsCrcAutoResponseConfiguration::ConnectUserIdProvider connectUserIdProvider,
    SettingsCrcAutoResponseConfiguration::UserProfileProvider userProfileProvider,
    SettingsCrcAutoResponseConfiguration::LanguageProvider languageProvider)
    : executor_(std::move(executor)),
      connectUserIdProvider_(std::move(connectUserIdProvider)),
      userProfileProvider_(std::move(userProfileProvider)),
      languageProvider_(std::move(languageProvider)) {}

// The pieces join with no separator and are read as hex pairs, so a nickname "Al" gives the byte
// 0xFF: A is 0xA, l has no value and reads as 0xFF.
std::uint16_t SettingsCrcAutoResponder::userProfileCRC(const QZUserProfile& profile) {
    const std::string text = profile.nickname + std::to_string(profile.birthdaySeconds) +
                             std::to_string(checksumGenderCode(profile.gender)) +
                             std::to_string(profile.weightKG) + ".0" + std::to_string(profile.heightCM) +
                             std::to_string(profile.targetSteps);
    return crc16Modbus(bytesFromHexPairs(text));
}

// The ID "AB" hashes the bytes 00 41 00 42.
std::uint16_t SettingsCrcAutoResponder::deviceCRC(const std::string& connectUserId) {
    return crc16Modbus(utf16BigEndianBytes(connectUserId));
}

void SettingsCrcAutoResponder::send(const BLECommand& command) {
    (void)executor_->execute(command);
}

// Carries the checksum kind (0 user, 1 device), 1 for a match or 0 otherwise, and the phone's own
// checksum.
void SettingsCrcAutoResponder::answer(std::int64_t kind, bool equal, std::uint16_t localCRC) {
    send(userBuilder_.synchronizeInfoEnd(kind, equal ? 1 : 0, localCRC));
}

bool SettingsCrcAutoResponder::handle(const SettingsCrcRequest& request) {
    const auto profile = userProfileProvider_ ? userProfileProvider_() : std::nullopt;
    // Without a provider or a profile, handle returns before anything is sent.
    if (!profile) return false;
    const auto localUserCRC = userProfileCRC(*profile);
    const auto localDeviceCRC = deviceCRC(connectUserIdProvider_ ? connectUserIdProvider_() : std::string());

    // The 64-bit request value equals the 16-bit local one only when it lies in 0-65535.
    if (localUserCRC == request.userCRC) {
        answer(kUserChecksum, true, localUserCRC);
    } else {
        // The profile and then the temperature unit precede the mismatch answer, so the new values
        // reach the device first.
        send(userBuilder_.setUserInfo(profile->heightCM, profile->weightKG, profile->resolvedAge(),
                                      profile->gender, profile->stepDistanceCM, profile->distanceUnit,
                                      profile->targetSteps, profile->temperatureUnit, profile->energyUnit));
        send(userBuilder_.sendTemperatureUnit(profile->temperatureUnit));
        answer(kUserChecksum, false, localUserCRC);
    }

    // The defaults follow the user answer whether or not that checksum matched.
    sendDefaultSettings();

    if (localDeviceCRC == request.deviceCRC) {
        answer(kDeviceChecksum, true, localDeviceCRC);
        return true;
    }
    // The language goes out in the legacy AB80 form and then the RTT EA01 form; with no language,
    // only the mismatch answer follows.
    if (const auto language = languageProvider_ ? languageProvider_() : std::nullopt) {
        send(settingsBuilder_.setLanguage(*language, LanguageProtocol::legacyAb80));
        send(settingsBuilder_.setLanguage(*language, LanguageProtocol::rttEa01));
    }
    answer(kDeviceChecksum, false, localDeviceCRC);
    return true;
}

void SettingsCrcAutoResponder::sendDefaultSettings() {
    // 24-hour clock; call, SMS, Tilvara Pro and other notifications on (in the device's order);
    // no red dot, no message notify, details shown; hourly measuring on; market install type 3.
    send(settingsBuilder_.setTimeFormatter(false));
    for (const std::int64_t messageID : {1, 3, 34, 33})
        send(settingsBuilder_.setNotification(messageID, true));
    send(settingsBuilder_.setMessageNotify(false, false, false));
    send(settingsBuilder_.setHourMeasure(true));
    send(extrasBuilder_.marketInstall(3, 0, 0));
}

}  // namespace qzble
