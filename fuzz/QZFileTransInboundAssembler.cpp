// Feeds arbitrary bytes to the inbound file assembler as a sequence of frames (each a length byte
// followed by that many bytes), and the whole input to the metadata parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/channels/payment/QZFileTransInboundAssembler.hpp"
#include "qzble/support/Unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Assembler = qzble::QZFileTransInboundAssembler;
    const qzble::ByteView input(data, size);
    // parseMetadata reads the whole input, apart from the frame split below. Any transfer it
    // returns must have a nonempty name that is valid UTF-8 and a length from 1 to
    // kMaximumFileLength.
    if (auto transfer = Assembler::parseMetadata(input)) {
        if (transfer->name.empty() || transfer->fileLength < 1 ||
            transfer->fileLength > Assembler::kMaximumFileLength ||
            !qzble::isValidUtf8(qzble::ByteView(reinterpret_cast<const std::uint8_t*>(transfer->name.data()),
                                                transfer->name.size())))
            std::abort();
    }
    Assembler assembler;
    // Each length byte is clamped to what is left, so the last frame takes the rest. For example,
    // {2, 0xB0, 0x01, 5, 0xAA} gives the frames {0xB0, 0x01} and {0xAA}. A zero length byte hands
    // the assembler an empty frame.
    for (std::size_t offset = 0; offset < size;) {
        const std::size_t length = data[offset++];
        const std::size_t take = length < size - offset ? length : size - offset;
        const auto event = assembler.handle(input.subspan(offset, take));
        offset += take;
        if (event.acknowledgement) {
            const auto& ack = *event.acknowledgement;
            // Every acknowledgement is four bytes led by 0xB0 or 0xB1.
            if (ack.size() != 4 || (ack[0] != 0xB0 && ack[0] != 0xB1)) std::abort();
        }
        if (event.file) {
            // A finished file only comes with the fixed acknowledgement B1 FF FF 03, in the same
            // event.
            if (!event.acknowledgement || *event.acknowledgement != qzble::Bytes{0xB1, 0xFF, 0xFF, 0x03})
                std::abort();
            if (event.file->payload.empty() ||
                static_cast<std::int64_t>(event.file->payload.size()) > Assembler::kMaximumFileLength)
                std::abort();
            // Once a file is handed out, the assembler must have left the receiving state.
            if (assembler.isReceiving()) std::abort();
        }
        if (const auto& transfer = assembler.transfer()) {
            // While a transfer is held, its gathered bytes stay below the declared length. A
            // transfer that reaches its length must be gone by the time handle returns.
            if (static_cast<std::int64_t>(transfer->fileBytes.size()) >= transfer->fileLength) std::abort();
        }
    }
    return 0;
}
