#pragma once

#include <cstdint>
#include <vector>

#include "qzble/features/chatgpt/ChatGPTEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Commands and device frames of the chat assistant (extended command 0x05, keys 0x01 to 0x0E).
struct ChatGPTCommandBuilder {
    /// Decodes one inbound frame; an empty list for anything that is not an assistant request.
    static std::vector<ChatGPTEvent> parseResponse(ByteView frame);
};

}  // namespace qzble
