// Feeds a sequence of notifications through the reassembler the way the inbound pump does. The
// input is cut into notifications by length bytes: each length byte is followed by that many
// notification bytes (the last notification takes what is left).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/link/BLEPacketizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qzble::FrameReassemblyState state;
    std::size_t offset = 0;
    while (offset < size) {
        const std::size_t wanted = data[offset++];
        const std::size_t length = wanted < size - offset ? wanted : size - offset;
        const qzble::ByteView notification(data + offset, length);
        offset += length;
        if (notification.empty()) continue;
        const bool breaking = qzble::BLEPacketizer::breaksPendingFrame(notification, state);
        const auto item = state.pending ? qzble::BLEPacketizer::reassembleNext(notification, state)
                                        : qzble::BLEPacketizer::reassembleFirst(notification, state);
        if (item && item->empty()) std::abort();
        if (breaking) {
            // A packet that cannot continue the pending frame is read as if nothing were pending.
            qzble::FrameReassemblyState fresh;
            if (qzble::BLEPacketizer::reassembleFirst(notification, fresh) != item || fresh != state)
                std::abort();
        }
        if (state.pending) {
            // A pending frame is always partly, never wholly, filled.
            if (state.received <= 0 || state.received >= static_cast<std::int64_t>(state.pending->size())) {
                std::abort();
            }
        } else if (state.received != 0 || state.nextSequence != 0) {
            std::abort();
        }
    }
    return 0;
}
