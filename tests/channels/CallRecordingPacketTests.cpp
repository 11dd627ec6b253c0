/*
 * Checks the call-recording packet handler and raw router by feeding them raw frames built with
 * the audio test helpers. The handle helper passes each frame to handleCallRecordingPacket with
 * one shared cursor and a controller of the given capacity, and records every reply. It stops at
 * the first terminal, then finishes the controller and drains its event storage so the emitted
 * Started and Frame events can be compared. A table of cases separates packets that fail the run
 * from packets that are ignored. Separate tests cover backpressure, failing replies, a controller
 * that already holds a terminal, and which frames the router claims.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "channels/AudioTestSupport.hpp"
#include "qzble/channels/callrecording/QZCallRecordingOperationController.hpp"
#include "qzble/channels/callrecording/QZCallRecordingPackets.hpp"

namespace qzble {
namespace {

using audiotest::control;
using audiotest::data;
using audiotest::header;
using Event = QZCallRecordingOpusEvent;
using Terminal = QZCallRecordingOpusTerminal;
using Failure = QZCallRecordingOpusFailure;

// Wraps a reason as the failed terminal that a malformed packet produces; the table compares
// reasons by their exact text.
Terminal malformed(const std::string& reason) {
    return Terminal::failed({Failure::MalformedPacket{reason}});
}

// Drives the packet handler over a sequence of frames as the run would: stops at the first
// terminal, and reads back what was emitted and replied.
struct Handled {
    // Started and Frame events in the order they were emitted; the terminal event pushed by finish
    // is left out.
    std::vector<Event> events;
    // Each reply is recorded before the optional throw, so a reply that fails still appears here.
    std::vector<Bytes> replies;
    // First terminal the handler returned; empty when every frame was absorbed.
    std::optional<Terminal> terminal;
    // Cursor shared by all calls; it stays empty unless a header was accepted.
    std::optional<QZCallRecordingStreamCursor> cursor;
};

// capacity sizes the controller's event queue; failReplies makes every reply callback throw
// HostError after recording, which exercises the write-failure paths.
Handled handle(const std::vector<Bytes>& frames, std::int64_t capacity = 64, bool failReplies = false) {
    auto controller = QZCallRecordingOperationController::make(capacity);
    Handled out;
    for (const auto& frame : frames) {
        out.terminal = handleCallRecordingPacket(frame, out.cursor, *controller, [&](const Bytes& reply) {
            out.replies.push_back(reply);
            if (failReplies) throw channeltest::HostError();
        });
        // No later frame is fed once a terminal comes back, as in a run that stops on its first
        // terminal.
        if (out.terminal) break;
    }
    // `ended` keeps what was queued, so every emitted event can be read back.
    controller->finish(Terminal::ended());
    auto iterator = QZCallRecordingOpusEventStream(controller->storage()).makeAsyncIterator();
    while (auto event = iterator.next()) {
        // Only the terminal added by finish is dropped; all earlier events keep their order.
        if (!event->is<Event::Terminal>()) out.events.push_back(*event);
    }
    return out;
}

Event frame(std::int64_t id, std::uint16_t sequence, Bytes bytes) {
    return Event{Event::Frame{QZCallRecordingOpusFrame{id, sequence, std::move(bytes)}}};
}

// Consecutive byte values from `from`, e.g. slice(80, 3) is {80, 81, 82}; the worked example shows
// that data() payloads count up from zero in the same way.
Bytes slice(std::uint8_t from, std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(from + i));
    return out;
}

TEST(CallRecordingPackets, WorkedExampleAnswersHeaderAndLastPacketAndSlicesFrames) {
    // The 13-byte A2 header opens stream 7 with type 0x10 and package size 80, and its last four
    // bytes are reported as 4660 (0x1234). The 200-byte payload becomes frames of 80, 80 and 40
    // bytes with sequences 0, 1 and 2. The final A4 packet, with status 1, ends the stream.
    const auto result = handle({
        Bytes{0xA2, 0x00, 0x00, 0x00, 0x07, 0x00, 0x10, 0x00, 0x50, 0x00, 0x00, 0x12, 0x34},
        data(7, 0, 0, 200),
        Bytes{0xA4, 0x00, 0x00, 0x00, 0x07, 0x00, 0x03, 0x01},
    });
    EXPECT_EQ(result.terminal, Terminal::ended());
    // The header is answered with status 0x01 and the last packet with 0x02, and both replies echo
    // the stream ID bytes.
    EXPECT_EQ(result.replies,
              (std::vector<Bytes>{Bytes{0xA3, 0, 0, 0, 7, 0x01}, Bytes{0xA3, 0, 0, 0, 7, 0x02}}));
    const std::vector<Event> expected{
        Event{Event::Started{QZCallRecordingOpusStreamInfo{7, 80, 4660}}},
        frame(7, 0, slice(0, 80)),
        frame(7, 1, slice(80, 80)),
        frame(7, 2, slice(160, 40)),
    };
    EXPECT_EQ(result.events, expected);
    // The next expected sequence is 3, one past the last frame, because sequences count frames
    // rather than packets.
    EXPECT_EQ(result.cursor, (QZCallRecordingStreamCursor{7, 80, 3}));
}

TEST(CallRecordingPackets, SequencesWrapAndTheFirstPacketMayStartAnywhere) {
    // Package size 2: the 4-byte packet at 0xFFFF yields frames 0xFFFF and 0x0000, so the next
    // packet must carry 0x0001. Its single byte makes a short final frame, leaving 2 expected and
    // no terminal, since no last packet came.
    const auto result = handle({header(1, 0x10, 2, 0), data(1, 0xFFFF, 0, 4), data(1, 0x0001, 0, 1)});
    EXPECT_EQ(result.terminal, std::nullopt);
    ASSERT_EQ(result.events.size(), 4u);
    EXPECT_EQ(result.events[1], frame(1, 0xFFFF, Bytes{0, 1}));
    EXPECT_EQ(result.events[2], frame(1, 0x0000, Bytes{2, 3}));
    EXPECT_EQ(result.events[3], frame(1, 0x0001, Bytes{0}));
    EXPECT_EQ(result.cursor->expectedSequence, 2);
}

TEST(CallRecordingPackets, SignedStreamIDsAreReportedSignedAndAnsweredWithTheSameBytes) {
    // The ID 0x80000001 is reported as a signed 32-bit value (-2147483647), while the 0xFFFFFFFF
    // field stays unsigned (4294967295); the reply repeats the raw ID bytes.
    const auto result = handle({header(0x80000001u, 0x10, 10, 0xFFFFFFFFu)});
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0],
              (Event{Event::Started{QZCallRecordingOpusStreamInfo{-2147483647, 10, 4294967295LL}}}));
    EXPECT_EQ(result.replies, std::vector<Bytes>{control(0x80000001u, 0x01)});
}

// One row: frames fed in order, the expected terminal (empty if every frame is absorbed), and how
// many events and replies come out.
struct EndCase {
    const char* name;
    std::vector<Bytes> frames;
    std::optional<Terminal> terminal;
    std::size_t events;  // started and frames
    std::size_t replies;
};

class CallRecordingPacketEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(CallRecordingPacketEnds, EndsAsTheRulesSay) {
    const auto& c = GetParam();
    const auto result = handle(c.frames);
    EXPECT_EQ(result.terminal, c.terminal) << c.name;
    EXPECT_EQ(result.events.size(), c.events) << c.name;
    EXPECT_EQ(result.replies.size(), c.replies) << c.name;
}

// Nine bytes: long enough to show type 0x10 but shorter than the 13-byte header, so it is
// malformed rather than ignored.
const Bytes kShortHeader{0xA2, 0, 0, 0, 5, 0x00, 0x10, 0x00, 0x50};

// These frames fail the run: a type-0x10 header that is repeated, shorter than 13 bytes or has
// package size zero; an A4 of the active stream that is shorter than 8 bytes, or empty without
// being last; a sequence gap; or a device status. Frames of other streams or types, frames too
// short to name their stream or type, and frames arriving before a header are ignored. In the gap
// row, packet 10 carries one 8-byte frame, so 11 is expected next and 12 gives
// SequenceDiscontinuity{11, 12}.
INSTANTIATE_TEST_SUITE_P(
    Table, CallRecordingPacketEnds,
    ::testing::Values(
        EndCase{"header twice",
                {header(5, 0x10, 8, 0), header(5, 0x10, 8, 0)},
                malformed("call recording stream started more than once"),
                1,
                1},
        EndCase{"short header first",
                {kShortHeader},
                malformed("call recording A2 packet is shorter than 13 bytes"),
                0,
                0},
        EndCase{"short header of the active stream",
                {header(5, 0x10, 8, 0), kShortHeader},
                malformed("call recording A2 packet is shorter than 13 bytes"),
                1,
                1},
        EndCase{"header of another stream after the start",
                {header(5, 0x10, 8, 0), header(6, 0x10, 8, 0)},
                std::nullopt,
                1,
                1},
        EndCase{"zero package size",
                {header(5, 0x10, 0, 0)},
                malformed("call recording A2 package size must be greater than zero"),
                0,
                0},
        EndCase{"header of another type", {header(5, 0x11, 8, 0)}, std::nullopt, 0, 0},
        EndCase{"header shorter than its type", {Bytes{0xA2, 0, 0, 0, 5, 0x00}}, std::nullopt, 0, 0},
        EndCase{"data before any header", {data(5, 0, 0, 8)}, std::nullopt, 0, 0},
        EndCase{"data of another stream", {header(5, 0x10, 8, 0), data(6, 0, 0, 8)}, std::nullopt, 1, 1},
        EndCase{"data shorter than 8 bytes",
                {header(5, 0x10, 8, 0), Bytes{0xA4, 0, 0, 0, 5, 0, 0}},
                malformed("call recording A4 packet is shorter than 8 bytes"),
                1,
                1},
        EndCase{"data shorter than its stream ID",
                {header(5, 0x10, 8, 0), Bytes{0xA4, 0, 0, 0}},
                std::nullopt,
                1,
                1},
        EndCase{"continuation without payload",
                {header(5, 0x10, 8, 0), data(5, 0, 0, 0)},
                malformed("call recording A4 continuation packet has no Opus payload"),
                1,
                1},
        EndCase{"sequence gap",
                {header(5, 0x10, 8, 0), data(5, 10, 0, 8), data(5, 12, 0, 8)},
                Terminal::failed({Failure::SequenceDiscontinuity{11, 12}}),
                2,
                1},
        EndCase{"empty last packet skips the sequence check",
                {header(5, 0x10, 8, 0), data(5, 10, 0, 8), data(5, 99, 1, 0)},
                Terminal::ended(),
                2,
                2},
        EndCase{"device abort after its frames",
                {header(5, 0x10, 8, 0), data(5, 0, 2, 16)},
                Terminal::failed({Failure::DeviceStreamFailed{2}}),
                3,
                1},
        EndCase{"other first bytes and empty frames",
                {Bytes{}, Bytes{0xA3, 0, 0, 0, 5, 1}, Bytes{0xAB}},
                std::nullopt,
                0,
                0}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in parameter names, so every other
        // character of the row name becomes '_'.
        std::string name = info.param.name;
        for (auto& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(CallRecordingPackets, RefusedFrameEndsWithBackpressureAndKeepsTheCursor) {
    auto controller = QZCallRecordingOperationController::make(2);
    std::optional<QZCallRecordingStreamCursor> cursor;
    const auto noReply = [](const Bytes&) {};
    // Capacity 2 and package size 1: the header starts the stream, then the 3-byte packet splits
    // into three one-byte frames, more than the queue takes.
    EXPECT_EQ(handleCallRecordingPacket(header(3, 0x10, 1, 0), cursor, *controller, noReply), std::nullopt);
    EXPECT_EQ(handleCallRecordingPacket(data(3, 0, 0, 3), cursor, *controller, noReply),
              Terminal::failed({Failure::BackpressureOverflow{2}}));
    // The refused packet leaves the expected sequence unset.
    EXPECT_EQ(cursor->expectedSequence, std::nullopt);
}

TEST(CallRecordingPackets, FailedRepliesBecomeWriteFailuresOfTheirStage) {
    // A header reply that throws fails at the streamStart stage, and neither Started nor a cursor
    // is produced.
    const auto start = handle({header(9, 0x10, 8, 0)}, 64, true);
    EXPECT_EQ(start.terminal,
              Terminal::failed({Failure::WriteFailed{QZCallRecordingOpusWriteStage::streamStart,
                                                     std::string("host handler failed")}}));
    EXPECT_TRUE(start.events.empty());
    EXPECT_FALSE(start.cursor.has_value());

    auto controller = QZCallRecordingOperationController::make(8);
    std::optional<QZCallRecordingStreamCursor> cursor;
    ASSERT_EQ(handleCallRecordingPacket(header(9, 0x10, 8, 0), cursor, *controller, [](const Bytes&) {}),
              std::nullopt);
    // Only the reply to the empty last packet throws here, which maps to the streamFinish stage.
    EXPECT_EQ(handleCallRecordingPacket(data(9, 0, 1, 0), cursor, *controller,
                                        [](const Bytes&) { throw channeltest::HostError(); }),
              Terminal::failed({Failure::WriteFailed{QZCallRecordingOpusWriteStage::streamFinish,
                                                     std::string("host handler failed")}}));
}

TEST(CallRecordingPackets, HeaderAfterASelectionIsNotAnswered) {
    auto controller = QZCallRecordingOperationController::make(8);
    // With a terminal already requested, the header that follows is neither answered nor recorded
    // in the cursor, and the handler returns no terminal of its own.
    controller->requestTerminal(Terminal::cancelled());
    std::optional<QZCallRecordingStreamCursor> cursor;
    int replies = 0;
    EXPECT_EQ(handleCallRecordingPacket(header(9, 0x10, 8, 0), cursor, *controller,
                                        [&](const Bytes&) { ++replies; }),
              std::nullopt);
    EXPECT_EQ(replies, 0);
    EXPECT_FALSE(cursor.has_value());
}

TEST(CallRecordingRawRouter, FirstCallRecordingHeaderClaimsItsStream) {
    struct Step {
        Bytes frame;
        bool accepted;
    };
    // The router accepts nothing until an A2 frame long enough to show type 0x10 (7 bytes) names a
    // stream. After that it accepts only A2 and A4 frames that carry that stream ID, whatever
    // their length past the 4-byte ID, and it still rejects A3 control frames.
    const std::vector<Step> steps{
        {Bytes{}, false},
        {data(4, 0, 0, 1), false},                    // nothing claimed yet
        {header(4, 0x11, 8, 0), false},               // not a call recording
        {Bytes{0xA2, 0, 0, 0, 4, 0x00}, false},       // too short for its type
        {Bytes{0xA2, 0, 0, 0, 4, 0x00, 0x10}, true},  // claims 4, whatever its length
        {header(5, 0x10, 8, 0), false},               // another stream
        {header(4, 0x10, 8, 0), true},
        {data(4, 0, 0, 1), true},
        {Bytes{0xA4, 0, 0, 0, 4}, true},
        {Bytes{0xA4, 0, 0, 0}, false},
        {data(5, 0, 0, 1), false},
        {control(4, 1), false},
    };
    QZCallRecordingRawRouter router;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(router.accepts(steps[i].frame), steps[i].accepted) << "step " << i;
    }
    // The later header for stream 5 does not replace the claim.
    EXPECT_EQ(router.streamID(), 4);
}

}  // namespace
}  // namespace qzble
