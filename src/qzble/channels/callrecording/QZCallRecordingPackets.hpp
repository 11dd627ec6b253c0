#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "qzble/channels/callrecording/QZCallRecordingEvents.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class QZCallRecordingOperationController;

/// The hub filter of one recording: the first 0xA2 header of the call-recording type claims its
/// stream ID for the rest of the operation; from then on only 0xA2 and 0xA4 frames of that ID
/// pass. Called from the hub's publishing context; any thread.
class QZCallRecordingRawRouter {
  public:
    bool accepts(const Bytes& frame);
    std::optional<std::int64_t> streamID() const {
        std::lock_guard guard(lock_);
        return streamID_;
    }

  private:
    mutable std::mutex lock_;
    std::optional<std::int64_t> streamID_;
};

/// The accepted stream, as the run keeps it between packets.
struct QZCallRecordingStreamCursor {
    std::int64_t streamID = 0;
    /// 1 to 65,535.
    std::int64_t packageSize = 0;
    /// None until the first data packet that carries frames.
    std::optional<std::uint16_t> expectedSequence;
    friend bool operator==(const QZCallRecordingStreamCursor&, const QZCallRecordingStreamCursor&) = default;
};

/// The stream ID of an 0xA2 or 0xA4 frame: the four bytes at offset 1 as a signed 32-bit number.
std::optional<std::int64_t> callRecordingStreamID(ByteView frame);

/// Writes one 0xA3 reply to the device; throws the channel's error.
using QZCallRecordingReplyWriter = std::function<void(const Bytes& reply)>;

/// Handles one frame that passed the filter: checks it against the cursor, cuts the Opus payload
/// into frames (never decoded), emits them, writes the replies and says when the operation ends
/// and how. No result: wait for the next frame.
std::optional<QZCallRecordingOpusTerminal> handleCallRecordingPacket(
    ByteView frame, std::optional<QZCallRecordingStreamCursor>& cursor,
    QZCallRecordingOperationController& controller, const QZCallRecordingReplyWriter& writeReply);

}  // namespace qzble
