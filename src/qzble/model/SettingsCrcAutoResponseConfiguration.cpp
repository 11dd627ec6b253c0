#include "qzble/model/SettingsCrcAutoResponseConfiguration.hpp"

#include <utility>

namespace qzble {

SettingsCrcAutoResponseConfiguration::SettingsCrcAutoResponseConfiguration(
    std::string connectUserId, UserProfileProvider userProfileProvider, LanguageProvider languageProvider)
    : connectUserIdProvider_([id = std::move(connectUserId)] { return id; }),
      userProfileProvider_(std::move(userProfileProvider)),
      languageProvider_(std::move(languageProvider)) {
    // An empty callable would throw when a request arrives; it means "none" instead.
    if (!userProfileProvider_) userProfileProvider_ = [] { return std::optional<QZUserProfile>(); };
    if (!languageProvider_) languageProvider_ = [] { return std::optional<DeviceLangType>(); };
}

}  // namespace qzble
