// Feeds arbitrary bytes to the navigation decoder on its own, as one reassembled inbound frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/features/navigation/NavigationCommandBuilder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto events = qzble::NavigationCommandBuilder::parseResponse(qzble::ByteView(data, size));
    // At most one event, and only from an extended navigation (0x09) or image-transfer (0x17) frame.
    if (events.size() > 1) std::abort();
    if (!events.empty() && (size < 6 || data[0] != 0xEA || (data[4] != 0x09 && data[4] != 0x17)))
        std::abort();
    return 0;
}
