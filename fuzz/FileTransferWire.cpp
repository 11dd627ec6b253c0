// Feeds arbitrary bytes to the block protocol's parsers of device input: the response packets,
// the header payload, and the header accumulator (the input cut into packets at each 0xA0).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/transfer/FileTransferWire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qzble::ByteView input(data, size);
    if (auto header = qzble::FileTransferWire::parseHeaderResponse(input)) {
        if (size < 4 || data[0] != 0xB0) std::abort();
    }
    if (auto response = qzble::FileTransferWire::parseDataResponse(input)) {
        if (static_cast<int>(response->response) > 4) std::abort();
    }
    if (auto header = qzble::FileTransferHeaderParser::parseHeaderPayload(input)) {
        if (header->fileLength < 0 || header->fileLength > 0xFFFFFFFFLL) std::abort();
    }
    qzble::FileTransferHeaderParser parser;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] == 0xA0) {
            const auto result = parser.feed(input.subspan(start, i - start));
            if (result.complete != parser.isComplete() && result.complete) std::abort();
            if (parser.bufferedBytes() > 0x10000 + size) std::abort();
            start = i;
        }
    }
    return 0;
}
