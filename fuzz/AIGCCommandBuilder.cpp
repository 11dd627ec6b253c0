// Feeds arbitrary bytes to the generated-content (AIGC) decoder on its own, as one reassembled inbound frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/features/aigc/AIGCCommandBuilder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto events = qzble::AIGCCommandBuilder::parseResponse(qzble::ByteView(data, size));
    // At most one event, and only from an extended frame of the feature's command.
    if (events.size() > 1) std::abort();
    if (!events.empty() && (size < 6 || data[0] != 0xEA || data[4] != 0x11)) std::abort();
    return 0;
}
