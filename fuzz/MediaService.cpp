// Feeds arbitrary bytes to the media-control decoder on its own, as one reassembled inbound frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/features/media/MediaService.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto event = qzble::MediaService::parseControlResponse(qzble::ByteView(data, size));
    // Only the 11-byte control frame decodes; its reason is the last byte.
    if (event && (size != 11 || event->rawReason != data[10])) std::abort();
    return 0;
}
