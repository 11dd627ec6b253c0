#pragma once

#include <cstdint>
#include <memory>

#include "qzble/services/settings/SettingsCrcAutoResponseConfiguration.hpp"

namespace qzble {

class BLECommandExecutor;

/// The device's two settings checksums, as it asks the phone to bring its settings up to date.
struct SettingsCrcRequest {
    std::int64_t userCRC = 0;
    std::int64_t deviceCRC = 0;
    friend bool operator==(const SettingsCrcRequest&, const SettingsCrcRequest&) = default;
};

/// Answers the device's settings-checksum request without the host. The answer's commands are
/// not built yet: `handle` throws `QZBLEError::unsupported`, so the request still reaches the
/// host as a device event.
class SettingsCrcAutoResponder {
  public:
    SettingsCrcAutoResponder(
        std::shared_ptr<BLECommandExecutor> executor,
        SettingsCrcAutoResponseConfiguration::ConnectUserIdProvider connectUserIdProvider,
        SettingsCrcAutoResponseConfiguration::UserProfileProvider userProfileProvider,
        SettingsCrcAutoResponseConfiguration::LanguageProvider languageProvider)
        : executor_(std::move(executor)),
          connectUserIdProvider_(std::move(connectUserIdProvider)),
          userProfileProvider_(std::move(userProfileProvider)),
          languageProvider_(std::move(languageProvider)) {}

    /// True when it answered the request itself; false when it did not.
    bool handle(const SettingsCrcRequest& request);

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    SettingsCrcAutoResponseConfiguration::ConnectUserIdProvider connectUserIdProvider_;
    SettingsCrcAutoResponseConfiguration::UserProfileProvider userProfileProvider_;
    SettingsCrcAutoResponseConfiguration::LanguageProvider languageProvider_;
};

}  // namespace qzble
