// Feeds arbitrary bytes to the call-translation audio splitter as one packet of the audio channel.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/features/calltranslation/CallTranslationStreamSplitter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qzble::ByteView packet(data, size);
    const qzble::CallTranslationStreamSplitter splitter;
    const auto frame = splitter.split(packet);
    const auto event = splitter.splitEvent(packet);
    if (frame.has_value() != event.has_value()) std::abort();
    if (!frame) return 0;
    if (!frame->nearOpus && !frame->farOpus) std::abort();
    // Each side is exactly one payload, copied from inside the packet right after its header.
    for (const auto* side : {&frame->nearOpus, &frame->farOpus}) {
        if (!*side) continue;
        if ((*side)->size() != qzble::CallTranslationStreamSplitter::opusPayloadBytes) std::abort();
        if (std::search(packet.begin(), packet.end(), (*side)->begin(), (*side)->end()) == packet.end())
            std::abort();
    }
    return 0;
}
