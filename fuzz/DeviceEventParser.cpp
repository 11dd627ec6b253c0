// Feeds arbitrary bytes to the device-event parser as one reassembled inbound frame, and to the
// decoders hosts run on the same frames: media control and AI music (which no device event carries).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/features/aimusic/AIMusicCommandBuilder.hpp"
#include "qzble/features/media/MediaService.hpp"
#include "qzble/session/DeviceEventParser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qzble::ByteView frame(data, size);
    const qzble::DeviceEventParser parser;
    const auto events = parser.parseEvents(frame);
    if (events.size() > 3) std::abort();
    const auto single = parser.parse(frame);
    if (single && (events.empty() || !(events.front() == *single))) std::abort();
    (void)qzble::MediaService::parseControlResponse(frame);
    // The assistant and AI music share command 0x05 and never both claim a frame.
    const auto music = qzble::AIMusicCommandBuilder::parseResponse(frame);
    if (music.size() > 1) std::abort();
    if (!music.empty() && single && single->get_if<qzble::QZBLEDeviceEvent::ChatGPT>()) std::abort();
    return 0;
}
