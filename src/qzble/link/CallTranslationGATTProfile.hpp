#pragma once

#include <string>
#include <string_view>

namespace qzble {

/// The GATT service of the call-translation audio channel and its write and notify characteristics.
struct CallTranslationGATTProfile {
    std::string serviceUUID;
    std::string writeUUID;
    std::string notifyUUID;

    static constexpr std::string_view defaultServiceUUID = "00000001-0000-1000-8000-00805F9B34FB";
    static constexpr std::string_view defaultWriteUUID = "00000002-0000-1000-8000-00805F9B34FB";
    static constexpr std::string_view defaultNotifyUUID = "00000004-0000-1000-8000-00805F9B34FB";

    friend bool operator==(const CallTranslationGATTProfile&, const CallTranslationGATTProfile&) = default;
};

}  // namespace qzble
