#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "qzble/features/calltranslation/CallTranslationDeviceEvent.hpp"

namespace qzble {

/// Decodes the device's call-translation answers (extended command 0x42, sub ID 0x01).
struct CallTranslationResponseParser {
    static std::optional<CallTranslationDeviceResponse> parse(std::span<const std::uint8_t> frame);
    static std::optional<CallTranslationDeviceEvent> parseEvent(std::span<const std::uint8_t> frame);
};

}  // namespace qzble
