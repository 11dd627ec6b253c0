#pragma once

#include <cstdint>
#include <vector>

#include "qzble/features/translate/TranslateEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Commands and device frames of the translation feature (extended command 0x16).
struct VQTranslateCommandBuilder {
    /// Decodes one inbound frame; an empty list for anything that is not a translation request.
    static std::vector<TranslateEvent> parseResponse(ByteView frame);
};

}  // namespace qzble
