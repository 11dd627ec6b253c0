// Feeds arbitrary bytes to the translation decoder on its own, as one reassembled inbound frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/features/translate/VQTranslateCommandBuilder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto events = qzble::VQTranslateCommandBuilder::parseResponse(qzble::ByteView(data, size));
    // At most one event, and only from an extended frame of the feature's command.
    if (events.size() > 1) std::abort();
    if (!events.empty() && (size < 6 || data[0] != 0xEA || data[4] != 0x16)) std::abort();
    return 0;
}
