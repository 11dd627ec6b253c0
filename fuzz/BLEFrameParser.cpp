// Feeds arbitrary bytes to the frame parser as one reassembled frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/link/BLEFrameParser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qzble::ByteView input(data, size);
    const auto frame = qzble::BLEFrameParser{}.parse(input);
    if (frame) {
        // A frame keeps every input byte: the header fields, then the payload.
        if (frame->rawData.size() != size || frame->payload.size() + 5 != size) std::abort();
    }
    return 0;
}
