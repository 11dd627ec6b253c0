#pragma once

#include <cstdint>
#include <memory>

#include "qzble/features/extras/ExtrasCommandBuilder.hpp"
#include "qzble/model/SettingsCrcAutoResponseConfiguration.hpp"
#include "qzble/services/settings/DeviceSetupCommandBuilder.hpp"
#include "qzble/services/settings/UserInfoCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// The device's two settings checksums, as it asks the phone to bring its settings up to date.
struct SettingsCrcRequest {
    std::int64_t userCRC = 0;
    std::int64_t deviceCRC = 0;
    friend bool operator==(const SettingsCrcRequest&, const SettingsCrcRequest&) = default;
};

/// Answers the device's settings-checksum request without the host: it compares the device's
/// checksums with the ones of the host's profile and connect user ID, resends what differs,
/// pushes the fixed default settings and reports each comparison with a sync-end answer.
///
/// Keeps no state between requests: the three providers are asked afresh each time. `handle`
/// blocks its caller (the session's packet router, one request at a time) until every command
/// is written; it may be called from any thread.
class SettingsCrcAutoResponder {
  public:
    SettingsCrcAutoResponder(
        std::shared_ptr<BLECommandExecutor> executor,
        SettingsCrcAutoResponseConfiguration::ConnectUserIdProvider connectUserIdProvider,
        SettingsCrcAutoResponseConfiguration::UserProfileProvider userProfileProvider,
        SettingsCrcAutoResponseConfiguration::LanguageProvider languageProvider);

    /// True when every command of the answer was written; false, with nothing sent, when the
    /// profile provider gives no profile. Throws the error of the first command that fails;
    /// nothing after it is sent.
    bool handle(const SettingsCrcRequest& request);
    /// The eight default settings, in the device's order.
    void sendDefaultSettings();

    /// CRC-16/MODBUS of the profile's text form: nickname, birthday, gender (male 1, female 2,
    /// unknown 0), weight, ".0", height and step goal, read as hexadecimal pairs.
    static std::uint16_t userProfileCRC(const QZUserProfile& profile);
    /// CRC-16/MODBUS of the connect user ID's UTF-16 big-endian bytes.
    static std::uint16_t deviceCRC(const std::string& connectUserId);

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    void send(const BLECommand& command);
    void answer(std::int64_t kind, bool equal, std::uint16_t localCRC);

    std::shared_ptr<BLECommandExecutor> executor_;
    SettingsCrcAutoResponseConfiguration::ConnectUserIdProvider connectUserIdProvider_;
    SettingsCrcAutoResponseConfiguration::UserProfileProvider userProfileProvider_;
    SettingsCrcAutoResponseConfiguration::LanguageProvider languageProvider_;
    DeviceSetupCommandBuilder settingsBuilder_;
    UserInfoCommandBuilder userBuilder_;
    ExtrasCommandBuilder extrasBuilder_;
};

}  // namespace qzble
