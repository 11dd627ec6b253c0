/*
 * Checks that QZBLEDeviceEvent values are equal only when they have the same case and equal
 * payloads, and that is and get_if reach the active case.
 */
#include "qzble/model/QZBLEDeviceEvent.hpp"

#include <gtest/gtest.h>

namespace qzble {
namespace {

using E = QZBLEDeviceEvent;

TEST(QZBLEDeviceEvent, EqualityIsByCaseAndPayload) {
    using C = CameraEvent;
    using D = DialTransferEvent;
    EXPECT_EQ((E{E::Camera{{C::Preview{true, 320, 240}}}}), (E{E::Camera{{C::Preview{true, 320, 240}}}}));
    EXPECT_NE((E{E::Camera{{C::Preview{true, -1, -1}}}}), (E{E::Camera{{C::Preview{true, 320, 240}}}}));
    // Album and Raw both carry 5, yet they differ because the case differs.
    EXPECT_NE((E{E::DialTransfer{{D::Album{0, 5}}}}), (E{E::DialTransfer{{D::Raw{5}}}}));

    // Each payload-free case equals itself and no other, checked over every pair.
    const E payloadFree[] = {E{E::SettingsChanged{}}, E{E::TakePicture{}}, E{E::Heartbeat{}}};
    for (std::size_t i = 0; i < std::size(payloadFree); ++i) {
        for (std::size_t j = 0; j < std::size(payloadFree); ++j) {
            EXPECT_EQ(payloadFree[i] == payloadFree[j], i == j);
        }
    }

    // A language event with only a raw value and no decoded language is still compared by that raw
    // value.
    const E unknownLanguage{E::LanguageChanged{42, std::nullopt}};
    ASSERT_TRUE(unknownLanguage.is<E::LanguageChanged>());
    EXPECT_EQ(unknownLanguage.get_if<E::LanguageChanged>()->rawValue, 42);
    EXPECT_NE(unknownLanguage, (E{E::LanguageChanged{43, std::nullopt}}));
    EXPECT_EQ(unknownLanguage.get_if<E::Heartbeat>(), nullptr);
}

}  // namespace
}  // namespace qzble
