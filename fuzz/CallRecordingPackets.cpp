// Feeds inbound frames through one call recording's hub filter and packet handler, as the run
// does. The first input byte sets the event buffer's capacity (1 to 8); the rest is cut into
// frames by length bytes (each followed by that many frame bytes; the last takes what is left).
// Frames the filter refuses are skipped; the run stops at the first terminal. Every reply must be
// a 6-byte control packet for the claimed stream, every Opus frame must be a non-empty slice no
// longer than the package size, and sequences must run on without a gap (wrapping at 65536).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "qzble/channels/callrecording/QZCallRecordingOperationController.hpp"
#include "qzble/channels/callrecording/QZCallRecordingPackets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qzble;
    if (size == 0) return 0;
    auto controller = QZCallRecordingOperationController::make(1 + (data[0] & 7));
    QZCallRecordingRawRouter router;
    std::optional<QZCallRecordingStreamCursor> cursor;
    std::optional<QZCallRecordingOpusTerminal> terminal;
    std::size_t offset = 1;
    while (offset < size && !terminal) {
        const std::size_t wanted = data[offset++];
        const std::size_t length = wanted < size - offset ? wanted : size - offset;
        const Bytes frame(data + offset, data + offset + length);
        offset += length;
        if (!router.accepts(frame)) continue;
        terminal = handleCallRecordingPacket(frame, cursor, *controller, [&](const Bytes& reply) {
            if (reply.size() != 6 || reply[0] != 0xA3) std::abort();
            const auto claimed = router.streamID();
            if (!claimed || callRecordingStreamID(reply) != claimed) std::abort();
        });
        if (cursor && (cursor->packageSize < 1 || cursor->packageSize > 0xFFFF)) std::abort();
        if (cursor && cursor->streamID != router.streamID()) std::abort();
    }
    controller->finish(QZCallRecordingOpusTerminal::ended());
    auto iterator = QZCallRecordingOpusEventStream(controller->storage()).makeAsyncIterator();
    std::optional<std::uint16_t> expected;
    std::int64_t packageSize = 0;
    while (auto event = iterator.next()) {
        if (const auto* started = event->get_if<QZCallRecordingOpusEvent::Started>()) {
            packageSize = started->info.packageSize;
        } else if (const auto* frame = event->get_if<QZCallRecordingOpusEvent::Frame>()) {
            const auto& opus = frame->frame.opusData;
            if (opus.empty() || static_cast<std::int64_t>(opus.size()) > packageSize) std::abort();
            if (expected && frame->frame.sequence != *expected) std::abort();
            expected = static_cast<std::uint16_t>(frame->frame.sequence + 1);
        }
    }
    return 0;
}
