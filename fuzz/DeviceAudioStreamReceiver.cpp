// Feeds a sequence of inbound stream packets through one observation's receiver, as the audio
// service does. The first input byte picks the accepted types (bit 0: every type, else {1, 2});
// the rest is cut into packets by length bytes (each length byte is followed by that many packet
// bytes; the last packet takes what is left). Every answer must be a well-formed control packet,
// the data events of a packet must give back its payload exactly, and a stream is never both
// open here and handed to the call recording.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>

#include "qzble/channels/audio/DeviceAudioStreamReceiver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qzble;
    if (size == 0) return 0;
    std::optional<std::set<std::int64_t>> accepted;
    if ((data[0] & 1) == 0) accepted = std::set<std::int64_t>{1, 2};
    DeviceAudioStreamReceiver receiver(accepted, true, [](std::int64_t streamId, std::int64_t code) {
        if (streamId < 0 || streamId > 0xFFFFFFFFLL || code < 1 || code > 6) std::abort();
        const Bytes packet = makeStreamControlPacket(streamId, code);
        if (packet.size() != 6 || packet[0] != 0xA3) std::abort();
    });
    std::size_t offset = 1;
    while (offset < size) {
        const std::size_t wanted = data[offset++];
        const std::size_t length = wanted < size - offset ? wanted : size - offset;
        const ByteView packet(data + offset, length);
        offset += length;
        if (packet.empty()) continue;

        const auto events = packet[0] == 0xA2   ? receiver.handleHeaderPacket(packet)
                            : packet[0] == 0xA4 ? receiver.handleDataPacket(packet)
                                                : std::vector<DeviceAudioStreamEvent>{};
        std::size_t dataBytes = 0;
        bool sawData = false;
        for (const auto& event : events) {
            if (const auto* piece = event.get_if<DeviceAudioStreamEvent::Data>()) {
                if (piece->bytes.empty()) std::abort();
                dataBytes += piece->bytes.size();
                sawData = true;
            }
        }
        if (sawData && (packet.size() < 8 || dataBytes != packet.size() - 8)) std::abort();
        for (const auto& [id, info] : receiver.streams()) {
            if (receiver.externallyOwnedStreamIDs().contains(id) || info.streamId != id) std::abort();
        }
    }
    return 0;
}
