#pragma once

#include <cstdint>
#include <optional>

#include "qzble/model/CallTranslationDeviceEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Decodes the device's call-translation answers (extended command 0x42, sub ID 0x01).
struct CallTranslationResponseParser {
    static std::optional<CallTranslationDeviceResponse> parse(ByteView frame);
    static std::optional<CallTranslationDeviceEvent> parseEvent(ByteView frame);
};

}  // namespace qzble
