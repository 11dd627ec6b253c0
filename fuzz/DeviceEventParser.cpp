// Feeds arbitrary bytes to the device-event parser as one reassembled inbound frame, and to the
// media-control decoder that reads the same frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/features/media/MediaService.hpp"
#include "qzble/model/DeviceEventParser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qzble::ByteView frame(data, size);
    const qzble::DeviceEventParser parser;
    const auto events = parser.parseEvents(frame);
    if (events.size() > 3) std::abort();
    const auto single = parser.parse(frame);
    if (single && (events.empty() || !(events.front() == *single))) std::abort();
    (void)qzble::MediaService::parseControlResponse(frame);
    return 0;
}
