// Feeds arbitrary bytes to the AI-music decoder on its own, as one reassembled inbound frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/features/aimusic/AIMusicCommandBuilder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto events = qzble::AIMusicCommandBuilder::parseResponse(qzble::ByteView(data, size));
    // At most one event, and only from an extended frame of the feature's command and keys.
    if (events.size() > 1) std::abort();
    if (!events.empty() &&
        (size < 6 || data[0] != 0xEA || data[4] != 0x05 || data[5] < 0x0F || data[5] > 0x13))
        std::abort();
    return 0;
}
