// Feeds a sequence of inbound pay-code frames through one decoder, as the channel does. The input
// is cut into frames by length bytes: each length byte is followed by that many frame bytes (the
// last frame takes what is left). Every completed payload must survive a round trip through the
// encoder, and the reassembly state must stay consistent and bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "qzble/channels/paycode/PayCodeGATTFrameCodec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using qzble::PayCodeGATTFrameCodec;
    PayCodeGATTFrameCodec codec;
    std::size_t offset = 0;
    while (offset < size) {
        const std::size_t wanted = data[offset++];
        const std::size_t length = wanted < size - offset ? wanted : size - offset;
        const qzble::ByteView frame(data + offset, length);
        offset += length;

        const auto payload = codec.decode(frame);
        if (codec.assembled) {
            if (codec.receivedLength != static_cast<std::int64_t>(codec.assembled->size())) std::abort();
            if (codec.receivedLength > codec.expectedLength) std::abort();
            if (codec.expectedLength > static_cast<std::int64_t>(PayCodeGATTFrameCodec::kMaxPayloadLength)) {
                std::abort();
            }
        } else if (codec.receivedLength != 0) {
            std::abort();
        }
        if (!payload) continue;
        if (payload->size() > PayCodeGATTFrameCodec::kMaxPayloadLength) std::abort();
        PayCodeGATTFrameCodec again;
        std::optional<qzble::Bytes> decoded;
        for (const auto& encoded : PayCodeGATTFrameCodec::encode(*payload)) {
            if (encoded.size() > PayCodeGATTFrameCodec::kMaxFrameLength) std::abort();
            decoded = again.decode(encoded);
        }
        if (decoded != payload) std::abort();
    }
    return 0;
}
