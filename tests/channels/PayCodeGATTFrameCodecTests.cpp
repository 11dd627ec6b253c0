/*
 * Tests the pay-code frame codec and the GATT channel state that feeds inbound frames through it.
 * Frames start with 0x02 and a kind byte: 0x00 single, 0x01 first, 0x02 middle, 0x03 last. Single
 * and first frames add a two-byte little-endian total length, and no frame exceeds
 * kMaxFrameLength. Decoding is stateful: a codec equal to a default-constructed one holds no
 * partial reassembly, which the cases use to check that broken sequences are dropped. The state
 * tests check that only the installed owner gets payloads, that markDisconnected ends the state
 * for good, and that removing an owner waits for its running callback.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/HexFrames.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/channels/paycode/PayCodeGATTChannelState.hpp"
#include "qzble/channels/paycode/PayCodeGATTFrameCodec.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {
namespace {

using testing::hexFrame;

// The seed shifts the pattern, so a payload of equal length with different bytes can be built, as
// the abandoned first frame below uses.
Bytes payloadOf(std::size_t length, std::uint8_t seed = 0) {
    Bytes payload(length);
    for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<std::uint8_t>((i + seed) % 251);
    return payload;
}

Bytes concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Copies the half-open range [from, to); callers keep to within bytes.size().
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// A 300-byte payload (0x012C) in the frames of the format's own example.
const Bytes kPayload300 = payloadOf(300);
// Header 02 01, then 2C 01 (300 with the low byte first), followed by the first 240 payload bytes,
// which fill the frame to 244.
const Bytes kFirst300 = concat(hexFrame("02 01 2C 01"), slice(kPayload300, 0, 240));
// The last frame has no length field: 02 03 and the remaining 60 bytes, 62 bytes in all.
const Bytes kLast60 = concat(hexFrame("02 03"), slice(kPayload300, 240, 300));

TEST(PayCodeGATTFrameCodecTests, EncodingCutsPayloadsIntoTheFormatsFrames) {
    struct Case {
        std::size_t length;
        std::size_t frames;
        std::size_t lastFrameLength;
    };
    // A first frame carries 240 bytes and each middle frame 242, so 482 = 240 + 242 fills two
    // frames and 483 spills one byte into a 3-byte third. 65535 = 240 + 269 × 242 + 197 gives 271
    // frames, the last 199 bytes long.
    const Case cases[] = {
        {0, 1, 4},    {3, 1, 7},     {240, 1, 244}, {241, 2, 3},
        {300, 2, 62}, {482, 2, 244}, {483, 3, 3},   {65535, 271, 199},
    };
    for (const auto& c : cases) {
        const auto payload = payloadOf(c.length);
        const auto frames = PayCodeGATTFrameCodec::encode(payload);
        ASSERT_EQ(frames.size(), c.frames) << c.length;
        EXPECT_EQ(frames.back().size(), c.lastFrameLength) << c.length;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // Expected kind by position: single when one frame suffices, otherwise first, then
            // middles, then last.
            const std::uint8_t kind = frames.size() == 1       ? 0x00
                                      : i == 0                 ? 0x01
                                      : i + 1 == frames.size() ? 0x03
                                                               : 0x02;
            EXPECT_EQ(frames[i][0], 0x02) << c.length << " frame " << i;
            EXPECT_EQ(frames[i][1], kind) << c.length << " frame " << i;
            EXPECT_LE(frames[i].size(), PayCodeGATTFrameCodec::kMaxFrameLength);
            // Middle frames are always packed to the full 244 bytes.
            if (kind == 0x02) {
                EXPECT_EQ(frames[i].size(), 244u);
            }
        }
        // Lengths are little-endian, unlike the command frames.
        EXPECT_EQ(frames[0][2], c.length & 0xFF) << c.length;
        EXPECT_EQ(frames[0][3], c.length >> 8) << c.length;

        PayCodeGATTFrameCodec codec;
        std::optional<Bytes> decoded;
        // Feed the frames in order; only the final one may return the payload, and the codec must
        // be idle again afterwards.
        for (std::size_t i = 0; i < frames.size(); ++i) {
            decoded = codec.decode(frames[i]);
            if (i + 1 < frames.size()) {
                EXPECT_FALSE(decoded) << c.length << " frame " << i;
            }
        }
        EXPECT_EQ(decoded, payload) << c.length;
        EXPECT_EQ(codec, PayCodeGATTFrameCodec{}) << c.length;
    }
    // Even an empty payload gets one single frame with a zero length.
    EXPECT_EQ(PayCodeGATTFrameCodec::encode(Bytes{}), std::vector<Bytes>{hexFrame("02 00 00 00")});
    EXPECT_EQ(PayCodeGATTFrameCodec::encode(kPayload300), (std::vector<Bytes>{kFirst300, kLast60}));
}

TEST(PayCodeGATTFrameCodecTests, PayloadsOverTheLimitAreRefused) {
    // 65536 needs more than the two-byte length field, so encode must throw vendorFailedMessage
    // instead of returning frames.
    try {
        PayCodeGATTFrameCodec::encode(payloadOf(65536));
        ADD_FAILURE() << "encoded 65536 bytes";
    } catch (const QZBLEError& error) {
        EXPECT_EQ(error.kind(), QZBLEError::Kind::vendorFailedMessage);
        EXPECT_EQ(error.message(), "pay-code payload exceeds 65535 bytes");
    }
}

TEST(PayCodeGATTFrameCodecTests, DecodingFollowsTheReassemblyRules) {
    const std::optional<Bytes> none;
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        std::vector<std::optional<Bytes>> results;  // one per frame
        bool idleAfter;
    };
    // In "middle frame one byte over", 240 buffered plus 61 exceed the announced 300, so the whole
    // payload is dropped. A wrong kind, a frame under two bytes or one not starting with 0x02
    // leaves a reassembly untouched. A single frame, a malformed first frame or a length mismatch
    // ends it.
    const Case cases[] = {
        {"single frame", {hexFrame("02 00 03 00 AA BB CC")}, {hexFrame("AA BB CC")}, true},
        {"single frame with a byte too many",
         {kFirst300, hexFrame("02 00 03 00 AA BB CC DD")},
         {none, none},
         true},
        {"single frame shorter than its header", {hexFrame("02 00 03")}, {none}, true},
        {"empty single frame", {hexFrame("02 00 00 00")}, {Bytes{}}, true},
        {"first and last", {kFirst300, kLast60}, {none, kPayload300}, true},
        {"last frame one byte short", {kFirst300, slice(kLast60, 0, 61)}, {none, none}, true},
        {"last frame one byte over", {kFirst300, concat(kLast60, {0x00})}, {none, none}, true},
        {"middle frame one byte over",
         {kFirst300, concat(hexFrame("02 02"), payloadOf(61))},
         {none, none},
         true},
        {"middle and last without a first",
         {hexFrame("02 02 01 02"), hexFrame("02 03 01")},
         {none, none},
         true},
        {"a new first frame abandons the bytes so far",
         {concat(hexFrame("02 01 2C 01"), payloadOf(240, 7)), kFirst300, kLast60},
         {none, none, kPayload300},
         true},
        {"a single frame abandons the bytes so far",
         {kFirst300, hexFrame("02 00 01 00 AA"), kLast60},
         {none, hexFrame("AA"), none},
         true},
        {"unknown kind, short and foreign frames change nothing",
         {kFirst300, hexFrame("02 07 01 02"), hexFrame("02"), hexFrame("AB 00 03"), Bytes{}, kLast60},
         {none, none, none, none, none, kPayload300},
         true},
        {"first frame announcing nothing, then an empty last",
         {hexFrame("02 01 00 00"), hexFrame("02 03")},
         {none, Bytes{}},
         true},
        {"a first frame holding every byte still waits for its last",
         {hexFrame("02 01 03 00 AA BB CC"), hexFrame("02 03")},
         {none, hexFrame("AA BB CC")},
         true},
        {"a first frame with more than it announces", {hexFrame("02 01 01 00 AA BB")}, {none}, true},
        {"a first frame shorter than its header", {kFirst300, hexFrame("02 01 05")}, {none, none}, true},
        {"a reassembly in progress", {kFirst300}, {none}, false},
    };
    // Each case starts from a fresh codec; idleAfter says whether nothing is left buffered at the
    // end.
    for (const auto& c : cases) {
        PayCodeGATTFrameCodec codec;
        ASSERT_EQ(c.frames.size(), c.results.size()) << c.name;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(codec.decode(c.frames[i]), c.results[i]) << c.name << " frame " << i;
        }
        EXPECT_EQ(codec == PayCodeGATTFrameCodec{}, c.idleAfter) << c.name;
    }
}

// ---- the channel state ------------------------------------------------------------------------

struct Received {
    // Collects every payload the state delivers; the callback captures this, so a Received must
    // outlive the state's use of it.
    std::vector<Bytes> payloads;
    PayCodeGATTChannelState::PayloadCallback callback() {
        return [this](const Bytes& payload) { payloads.push_back(payload); };
    }
};

TEST(PayCodeGATTChannelStateTests, OnlyTheInstalledOwnerReceivesPayloads) {
    PayCodeGATTChannelState state;
    Received received;
    state.handleInboundFrame(hexFrame("02 00 01 00 01"));  // no owner: dropped
    state.handleInboundFrame(kFirst300);
    const UUID owner = UUID::random();
    state.installOwner(owner, received.callback());
    state.handleInboundFrame(kLast60);  // its first frame came before the owner: nothing
    state.handleInboundFrame(hexFrame("02 00 01 00 02"));
    state.clearOwner(UUID::random());  // someone else's id changes nothing, mid-reassembly either
    state.handleInboundFrame(kFirst300);
    state.clearOwner(UUID::random());
    state.handleInboundFrame(kLast60);
    // The single frame gave payload {0x02}, and the second 300-byte reassembly survived both
    // clearOwner calls with foreign ids.
    EXPECT_EQ(received.payloads, (std::vector<Bytes>{hexFrame("02"), kPayload300}));

    // A payload half assembled when the owner goes is lost.
    state.handleInboundFrame(kFirst300);
    state.clearOwner(owner);
    EXPECT_FALSE(state.ownerID());
    state.installOwner(owner, received.callback());
    state.handleInboundFrame(kLast60);
    // kLast60 alone completes nothing, so the count stays at two.
    EXPECT_EQ(received.payloads.size(), 2u);
}

TEST(PayCodeGATTChannelStateTests, AThrowingPayloadCallbackDoesNotStopTheNextPayload) {
    PayCodeGATTChannelState state;
    int calls = 0;
    // The first call throws; the state must contain it, so the second frame still reaches the
    // callback.
    state.installOwner(UUID::random(), [&](const Bytes&) {
        if (++calls == 1) throw std::runtime_error("host");
    });
    state.handleInboundFrame(hexFrame("02 00 01 00 01"));
    state.handleInboundFrame(hexFrame("02 00 01 00 02"));
    EXPECT_EQ(calls, 2);
}

TEST(PayCodeGATTChannelStateTests, MarkingDisconnectedHandsTheDisconnectCallbackOutOnce) {
    PayCodeGATTChannelState state;
    Received received;
    const UUID owner = UUID::random();
    state.installOwner(owner, received.callback());
    // Only the installed owner may set the disconnect handler; another id gets false.
    EXPECT_FALSE(state.setDisconnectHandler(UUID::random(), [] {}));
    int disconnects = 0;
    EXPECT_TRUE(state.setDisconnectHandler(owner, [&] { ++disconnects; }));
    // Leave a reassembly in progress to show markDisconnected also resets the codec.
    state.handleInboundFrame(kFirst300);

    auto callback = state.markDisconnected();
    ASSERT_TRUE(callback);
    callback();
    // A second mark returns an empty callback, so onDisconnect can run only once.
    EXPECT_FALSE(state.markDisconnected());
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(state.ownerID());
    EXPECT_EQ(state.codec(), PayCodeGATTFrameCodec{});

    // For good: no owner, no handler, no frames, no encoding.
    state.installOwner(owner, received.callback());
    EXPECT_FALSE(state.ownerID());
    EXPECT_FALSE(state.setDisconnectHandler(owner, [] {}));
    state.handleInboundFrame(hexFrame("02 00 01 00 01"));
    EXPECT_TRUE(received.payloads.empty());
    // Encoding after the end throws disconnectedDuringCommand.
    try {
        state.encodePayload(Bytes{1});
        ADD_FAILURE() << "encoded after the end";
    } catch (const QZBLEError& error) {
        EXPECT_EQ(error.kind(), QZBLEError::Kind::disconnectedDuringCommand);
    }
}

// The callback that is running when its owner goes (another thread's frame) must have returned
// before the removal does: the host may free what the callback uses once its lease is closed, and
// `onDisconnect` must not overtake the last payload.
TEST(PayCodeGATTChannelStateTests, RemovingTheOwnerWaitsForItsRunningPayloadCallback) {
    using Removal = std::function<void(PayCodeGATTChannelState&, const UUID&)>;
    // There are two ways to remove the owner: clearOwner, as for a closed lease, and
    // markDisconnected plus its callback, as for a session end.
    const std::vector<std::pair<const char*, Removal>> removals = {
        {"lease closed", [](auto& state, const UUID& owner) { state.clearOwner(owner); }},
        {"session ended",
         [](auto& state, const UUID&) {
             if (auto onDisconnect = state.markDisconnected()) onDisconnect();
         }},
    };
    for (const auto& removal : removals) {
        SCOPED_TRACE(removal.first);
        PayCodeGATTChannelState state;
        const UUID owner = UUID::random();
        std::mutex mutex;
        std::condition_variable changed;
        bool inCallback = false;
        bool mayReturn = false;
        std::atomic<bool> returned{false};
        // Starts true, so the clearOwner case, which never runs the disconnect handler, passes the
        // final check.
        std::atomic<bool> returnedBeforeDisconnect{true};
        // The owner's callback signals it has started, then blocks on the condition variable until
        // the test lets it return.
        state.installOwner(owner, [&](const Bytes&) {
            std::unique_lock lock(mutex);
            inCallback = true;
            changed.notify_all();
            changed.wait(lock, [&] { return mayReturn; });
            returned = true;
        });
        ASSERT_TRUE(state.setDisconnectHandler(owner, [&] { returnedBeforeDisconnect = returned.load(); }));
        // Deliver one single frame on another thread, so the callback runs and blocks there.
        async::Task<void> device([&] { state.handleInboundFrame(hexFrame("02 00 01 00 01")); });
        {
            // Wait until the callback is actually running before starting the removal.
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return inCallback; });
        }

        std::atomic<bool> removed{false};
        async::Task<void> remover([&] {
            removal.second(state, owner);
            removed = true;
        });
        // Either the removal waits for the callback, or (the fault) it is over while it still runs.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Spin until the removal either finishes or registers in removalsWaiting(). The 10-second
        // limit keeps a stuck state from hanging the test.
        while (!removed && state.removalsWaiting() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        EXPECT_FALSE(removed) << "the removal returned while the owner's callback was still running";
        {
            std::lock_guard lock(mutex);
            // Let the callback return. The removal should then finish and, for a session end, run
            // onDisconnect only afterwards.
            mayReturn = true;
        }
        changed.notify_all();
        remover.wait();
        device.wait();
        EXPECT_TRUE(removed);
        EXPECT_TRUE(returnedBeforeDisconnect);
    }
}

}  // namespace
}  // namespace qzble
