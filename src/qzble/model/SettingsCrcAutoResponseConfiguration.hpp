#pragma once

#include <functional>
#include <optional>
#include <string>

#include "qzble/model/DeviceLangType.hpp"
#include "qzble/model/QZUserProfile.hpp"

namespace qzble {

/// How the library answers the device's settings-checksum request without the host. The three
/// providers are asked afresh for every request and may be called from any thread; the profile
/// provider may block.
class SettingsCrcAutoResponseConfiguration {
  public:
    using ConnectUserIdProvider = std::function<std::string()>;
    using UserProfileProvider = std::function<std::optional<QZUserProfile>()>;
    using LanguageProvider = std::function<std::optional<DeviceLangType>()>;

    /// Empty provider callables are taken as providers that give nothing.
    SettingsCrcAutoResponseConfiguration(std::string connectUserId, UserProfileProvider userProfileProvider,
                                         LanguageProvider languageProvider);

    const ConnectUserIdProvider& connectUserIdProvider() const { return connectUserIdProvider_; }
    const UserProfileProvider& userProfileProvider() const { return userProfileProvider_; }
    const LanguageProvider& languageProvider() const { return languageProvider_; }

  private:
    ConnectUserIdProvider connectUserIdProvider_;
    UserProfileProvider userProfileProvider_;
    LanguageProvider languageProvider_;
};

}  // namespace qzble
