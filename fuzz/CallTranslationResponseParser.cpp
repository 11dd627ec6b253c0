// Feeds arbitrary bytes to the call-translation decoder on its own, as one reassembled inbound
// frame, through both its answer and its event form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/features/calltranslation/CallTranslationResponseParser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qzble::ByteView frame(data, size);
    const auto response = qzble::CallTranslationResponseParser::parse(frame);
    const auto event = qzble::CallTranslationResponseParser::parseEvent(frame);
    // Every answer is also an event, and only extended 0x42 control frames are answers.
    if (response.has_value() != event.has_value()) std::abort();
    if (response && (size < 7 || data[0] != 0xEA || data[4] != 0x42 || data[5] != 0x01)) std::abort();
    // The phone number comes from the bytes after offset 12 and is never longer than they are.
    if (response && response->openInfo &&
        response->openInfo->phoneNumber.size() > (size > 12 ? size - 12 : 0)) {
        std::abort();
    }
    return 0;
}
