#pragma once

#include <cstdint>

namespace qzble {

/// The product category of a device as the host presents it.
enum class QZDeviceCategory : std::uint8_t {
    watch,
    speaker,
    bluetoothAssistant,
    ring,
    smartGlasses,
    tmxSmartGlasses,
    gzSmartGlasses,
    npSmartGlasses,
    audioGlasses,
    smartPowerBank,
    reserved,
    phoneCase,
    earbudsCase,
    screenPhoneCase,
    headphones,
    tws,
    unknown,
};

}  // namespace qzble
