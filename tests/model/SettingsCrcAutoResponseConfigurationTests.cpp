/*
 * Checks that the configuration hands back the user id and both provider callables it was built
 * from, and that null providers still give callables that return an empty optional instead of
 * throwing.
 */
#include <gtest/gtest.h>

#include "qzble/model/SettingsCrcAutoResponseConfiguration.hpp"

namespace qzble {
namespace {

TEST(SettingsCrcAutoResponseConfiguration, StoresTheUserIdAndProviders) {
    QZUserProfile profile;
    profile.nickname = "abc";
    SettingsCrcAutoResponseConfiguration config(
        "42", [profile] { return std::optional<QZUserProfile>(profile); },
        [] { return std::optional<DeviceLangType>(DeviceLangType::german); });
    EXPECT_EQ(config.connectUserIdProvider()(), "42");
    EXPECT_EQ(config.userProfileProvider()(), profile);
    EXPECT_EQ(config.languageProvider()(), DeviceLangType::german);
}

TEST(SettingsCrcAutoResponseConfiguration, EmptyProvidersGiveNothingInsteadOfThrowing) {
    // Passing nullptr for both providers is the edge case here: the accessors must still return
    // something that can be called.
    SettingsCrcAutoResponseConfiguration config("", nullptr, nullptr);
    EXPECT_EQ(config.connectUserIdProvider()(), "");
    EXPECT_EQ(config.userProfileProvider()(), std::nullopt);
    EXPECT_EQ(config.languageProvider()(), std::nullopt);
}

}  // namespace
}  // namespace qzble
