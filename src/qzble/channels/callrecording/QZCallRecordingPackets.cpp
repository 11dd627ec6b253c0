/*
 * Parses the device's call-recording frames and decides, frame by frame, whether the operation
 * goes on or ends. The raw router runs on the hub's side. It claims the stream ID of the first
 * call-recording header and then passes only frames of that ID. handleCallRecordingPacket
 * dispatches each passed frame by its first byte to the header or the data handler. Both handlers
 * share the run's cursor, which the header creates and the data handler advances; they emit events
 * through the controller and write the started and finished replies through the caller's writer. A
 * returned terminal ends the operation; no result means wait for the next frame.
 */
#include "qzble/channels/callrecording/QZCallRecordingPackets.hpp"

#include "qzble/channels/audio/DeviceAudioStreamPackets.hpp"
#include "qzble/channels/callrecording/QZCallRecordingOperationController.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/ErrorText.hpp"

namespace qzble {

namespace {

constexpr std::uint8_t kHeader = 0xA2;
constexpr std::uint8_t kData = 0xA4;
constexpr std::uint16_t kCallRecordingType = 0x0010;
constexpr std::int64_t kReplyStarted = 0x01;
constexpr std::int64_t kReplyFinished = 0x02;

// Wraps a reason into a failed terminal of the malformed-packet kind, which the length and content
// checks below return.
QZCallRecordingOpusTerminal malformed(const char* reason) {
    return QZCallRecordingOpusTerminal::failed(
        {QZCallRecordingOpusFailure::MalformedPacket{std::string(reason)}});
}

// Builds the failed terminal for a reply that could not be written, keeping the stage and a
// description of the error.
QZCallRecordingOpusTerminal writeFailed(QZCallRecordingOpusWriteStage stage,
                                        const std::exception_ptr& error) {
    return QZCallRecordingOpusTerminal::failed(
        {QZCallRecordingOpusFailure::WriteFailed{stage, describeError(error)}});
}

/// True for a header of the call-recording type that is long enough to carry its type.
bool isCallRecordingHeader(const ByteReader& reader) {
    // A frame too short for offset 5 yields no value, which compares unequal, so it is refused
    // rather than read out of range.
    return reader.be16At(5) == kCallRecordingType;
}

std::optional<QZCallRecordingOpusTerminal> handleHeader(const ByteReader& reader,
                                                        std::optional<QZCallRecordingStreamCursor>& cursor,
                                                        QZCallRecordingOperationController& controller,
                                                        const QZCallRecordingReplyWriter& writeReply) {
    // Headers of other types are not this operation's concern and are ignored, not failed.
    if (!isCallRecordingHeader(reader)) return std::nullopt;
    const auto streamID = callRecordingStreamID(reader.data());
    if (!streamID) return std::nullopt;
    // Thirteen bytes cover the type at 5, the package size at 7 and the four-byte file size at 9.
    const bool complete = reader.size() >= 13;
    // Once a stream is accepted, a header of another stream ID is ignored, while one of the same
    // ID ends the operation: a complete repeat counts as a second start, a short one as a short
    // packet.
    if (cursor) {
        if (cursor->streamID != *streamID) return std::nullopt;
        return malformed(complete ? "call recording stream started more than once"
                                  : "call recording A2 packet is shorter than 13 bytes");
    }
    if (!complete) return malformed("call recording A2 packet is shorter than 13 bytes");
    const auto packageSize = reader.be16At(7);
    const auto fileSize = reader.be32At(9);
    if (!packageSize || !fileSize) return malformed("call recording A2 packet is shorter than 13 bytes");
    // A zero package size ends the operation before the stream is marked started or any reply is
    // written.
    if (*packageSize == 0) return malformed("call recording A2 package size must be greater than zero");
    // A false answer means a terminal is already selected or a start was already marked, so the
    // header is dropped quietly; a true answer also stops the stream-start timer.
    if (!controller.markValidStreamStart()) return std::nullopt;
    // The started reply is written before the cursor is set, so a failed write leaves no accepted
    // stream and ends the operation at the streamStart stage.
    try {
        writeReply(makeStreamControlPacket(*streamID, kReplyStarted));
    } catch (...) {
        return writeFailed(QZCallRecordingOpusWriteStage::streamStart, std::current_exception());
    }
    // expectedSequence starts empty, so the first data packet that carries frames sets the
    // baseline.
    cursor = QZCallRecordingStreamCursor{*streamID, *packageSize, std::nullopt};
    controller.emit({QZCallRecordingOpusEvent::Started{
        QZCallRecordingOpusStreamInfo{*streamID, *packageSize, static_cast<std::int64_t>(*fileSize)}}});
    return std::nullopt;
}

std::optional<QZCallRecordingOpusTerminal> handleData(const ByteReader& reader,
                                                      std::optional<QZCallRecordingStreamCursor>& cursor,
                                                      QZCallRecordingOperationController& controller,
                                                      const QZCallRecordingReplyWriter& writeReply) {
    const auto streamID = callRecordingStreamID(reader.data());
    // Data frames that arrive before any accepted header, or that belong to another stream, are
    // ignored.
    if (!streamID || !cursor || cursor->streamID != *streamID) return std::nullopt;
    const auto sequence = reader.be16At(5);
    const auto status = reader.u8At(7);
    // Eight bytes hold the stream ID at 1, the sequence at 5 and the status byte at 7; the Opus
    // payload follows.
    if (!sequence || !status) return malformed("call recording A4 packet is shorter than 8 bytes");
    const ByteView payload = reader.tailFrom(8);
    // Status 0 means more is coming, so it must carry audio; a nonzero status may arrive with an
    // empty payload.
    if (*status == 0 && payload.empty())
        return malformed("call recording A4 continuation packet has no Opus payload");

    const auto frames = splitPayload(payload, cursor->packageSize);
    if (!frames.empty()) {
        // Checked only when the packet carries frames and a baseline exists; e.g. after a packet
        // at sequence 10 with three frames, the next must carry 13.
        if (cursor->expectedSequence && *cursor->expectedSequence != *sequence) {
            return QZCallRecordingOpusTerminal::failed(
                {QZCallRecordingOpusFailure::SequenceDiscontinuity{*cursor->expectedSequence, *sequence}});
        }
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // Each frame gets its own sequence, counting on from the packet's and wrapping at
            // 65,536 through the uint16 cast.
            const auto frameSequence = static_cast<std::uint16_t>(*sequence + i);
            // A false answer comes from the storage, not from a selected terminal, and ends the
            // operation as a backpressure overflow that reports the capacity as the caller asked
            // for it.
            if (!controller.emit({QZCallRecordingOpusEvent::Frame{
                    QZCallRecordingOpusFrame{cursor->streamID, frameSequence, frames[i]}}})) {
                return QZCallRecordingOpusTerminal::failed(
                    {QZCallRecordingOpusFailure::BackpressureOverflow{controller.frameCapacity()}});
            }
        }
        // e.g. sequence 65,534 with three frames makes the next expected sequence 1 after
        // wrapping.
        cursor->expectedSequence = static_cast<std::uint16_t>(*sequence + frames.size());
    }

    if (*status == 0) return std::nullopt;
    // Any status other than 0 or 1 is passed through unchanged as the device's own failure.
    if (*status != 1) {
        return QZCallRecordingOpusTerminal::failed({QZCallRecordingOpusFailure::DeviceStreamFailed{*status}});
    }
    // Status 1 ends the stream: the finished reply goes out first, and if that write fails the
    // operation ends as a write failure at the finish stage instead of cleanly.
    try {
        writeReply(makeStreamControlPacket(cursor->streamID, kReplyFinished));
    } catch (...) {
        return writeFailed(QZCallRecordingOpusWriteStage::streamFinish, std::current_exception());
    }
    return QZCallRecordingOpusTerminal::ended();
}

}  // namespace

std::optional<std::int64_t> callRecordingStreamID(ByteView frame) {
    // Five bytes are needed. The cast through int32_t makes raw values from 2^31 up negative; e.g.
    // raw 4294967295 becomes -1.
    const auto raw = ByteReader(frame).be32At(1);
    if (!raw) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<std::int32_t>(*raw));
}

bool QZCallRecordingRawRouter::accepts(const Bytes& frame) {
    const ByteReader reader(frame);
    const auto first = reader.u8At(0);
    // Data frames never claim a stream: until a header has claimed one, streamID_ is empty and
    // compares unequal, so they are refused.
    if (first == kData) {
        const auto streamID = callRecordingStreamID(frame);
        if (!streamID) return false;
        std::lock_guard guard(lock_);
        return streamID_ == streamID;
    }
    if (first == kHeader) {
        // Under seven bytes the type at offset 5 cannot be read; such a header is refused without
        // touching the claim.
        if (reader.size() < 7 || !isCallRecordingHeader(reader)) return false;
        const auto streamID = callRecordingStreamID(frame);
        std::lock_guard guard(lock_);
        if (!streamID_) {
            // Claimed under the lock, so of two racing headers only one sets the ID. The claim
            // stands even if the run later finds the header malformed.
            streamID_ = streamID;
            return true;
        }
        return streamID_ == streamID;
    }
    return false;
}

std::optional<QZCallRecordingOpusTerminal> handleCallRecordingPacket(
    ByteView frame, std::optional<QZCallRecordingStreamCursor>& cursor,
    QZCallRecordingOperationController& controller, const QZCallRecordingReplyWriter& writeReply) {
    const ByteReader reader(frame);
    const auto first = reader.u8At(0);
    // An empty frame has no first byte, matches neither type and is ignored.
    if (first == kHeader) return handleHeader(reader, cursor, controller, writeReply);
    if (first == kData) return handleData(reader, cursor, controller, writeReply);
    return std::nullopt;
}

}  // namespace qzble
