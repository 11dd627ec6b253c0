/*
 * Drives a prepared peripheral session with simulated notifications and checks what becomes of
 * each inbound value: the debug traffic line logged under the Ble_Order tag, the copy on both raw
 * streams, and whether it answers a waiting command. Multi-packet answers are built with
 * BLEPacketizer(20, 19) and fed one packet at a time, so matching and redaction are checked per
 * frame rather than per notification. Other cases cover the secondary notify handler, value-update
 * errors, values after terminate, the command queue's weak hold on the session, and host level
 * checks that drop debug lines or throw.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "LinkTestHelpers.hpp"
#include "PeripheralSessionTestFixture.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/platform/bluetooth/PlatformError.hpp"

namespace qzble::linktest {
namespace {

using namespace std::chrono_literals;
using platform::SimulatedReply;

// Every test here starts from a prepared session, so the command channel is discovered and
// notifying before the test body runs.
class PeripheralSessionInboundTest : public PeripheralSessionTest {
  protected:
    void SetUp() override {
        PeripheralSessionTest::SetUp();
        prepared();
    }

    // Keeps only tagged entries. The command queue's lines carry no tag, so what remains are the
    // per-notification traffic lines.
    std::vector<test::RecordingLogger::Line> trafficLines() const {
        std::vector<test::RecordingLogger::Line> out;
        for (const auto& entry : logger->lines())
            if (entry.tag) out.push_back(entry);
        return out;
    }

    /// A command waiting for the battery answer on another task, parked on its time-out.
    async::Task<std::optional<Bytes>> batteryQuery() {
        BLECommand command;
        command.data = hex("AB 00 03 FF 91 80 00");
        command.expectsResponse = true;
        command.timeout = 5;
        async::Task<std::optional<Bytes>> task([this, command] { return session->execute(command); });
        // The pending timer is the command's 5-second time-out. Once it exists, the command has
        // been written and is waiting, so a notification sent after this point can answer it.
        EXPECT_TRUE(clock->waitForPending(1));
        return task;
    }
};

TEST_F(PeripheralSessionInboundTest, EveryCommandChannelValueIsLoggedAndStreamedToAllReceivers) {
    struct Case {
        const char* value;
        const char* line;
    };
    // Each value gets exactly one traffic line. A value too short to hold a command byte logs
    // cmd=- and no len field. The A4 value is logged as device audio with its stream and sequence
    // fields. The E0 pairing frame shows its first five bytes and hides the remaining three.
    const Case cases[] = {
        {"AB 00 05 FF 91 80 01 64",
         "RX notify cmd=0x91 name=batteryLevel header=0xAB len=8 bytes=AB 00 05 FF 91 80 01 64"},
        {"EA 00 03 00 14 01",
         "RX notify cmd=0x14 name=requestDeviceSize header=0xEA len=6 bytes=EA 00 03 00 14 01"},
        {"AB 00 01 FF", "RX notify cmd=- name=unknown header=0xAB bytes=AB 00 01 FF"},
        {"A4 00 00 00 07 00 2A 00 01 02 03",
         "RX device-audio streamID=7 sequence=42 status=0 payloadBytes=3 packetBytes=11"},
        {"AB 00 05 FF E0 31 32 33",
         "RX notify cmd=0xE0 name=firstConnectionPairing header=0xAB len=8 bytes=AB 00 05 FF E0 <redacted 3 "
         "bytes>"},
    };
    std::vector<Bytes> sent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Cleared for each case, so that exactly one traffic line can be asserted and the
        // unmatched check sees only this value.
        logger->clear();
        ASSERT_EQ(device->notify(kUartNotify, hex(c.value)), 1u);
        harness->flush();
        const auto lines = trafficLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, QZBLELogLevel::debug);
        EXPECT_EQ(lines[0].tag, std::optional<std::string>("Ble_Order"));
        EXPECT_EQ(lines[0].message, c.line);
        // No command is waiting, so every value is offered to the command queue and reported as
        // unmatched.
        EXPECT_TRUE(logger->contains("RX notify unmatched")) << "offered to the command queue";
        sent.push_back(hex(c.value));
    }
    // Both raw streams get every value in arrival order, whether or not its command was
    // recognised.
    EXPECT_EQ(drainRaw(0), sent);
    EXPECT_EQ(drainRaw(1), sent);
}

TEST_F(PeripheralSessionInboundTest, MatchingNotificationAnswersTheCommandAsReceived) {
    // The simulated device answers any write whose byte 4 is 0x91 with a battery notification. The
    // handler holds only a weak pointer because the device stores the handler, and a strong
    // capture would make the device own itself.
    device->setWriteHandler([weak = std::weak_ptr(device)](const platform::SimulatedWrite& write) {
        const auto watch = weak.lock();
        if (watch && write.data.size() > 4 && write.data[4] == 0x91) {
            watch->notify(kUartNotify, hex("AB 00 05 FF 91 80 01 64"));
        }
    });
    BLECommand command;
    command.data = hex("AB 00 03 FF 91 80 00");
    command.expectsResponse = true;
    command.timeout = 5;
    // The notification is returned as the command's answer and still reaches the raw stream, so
    // matching does not consume it.
    EXPECT_EQ(session->execute(command), std::optional(hex("AB 00 05 FF 91 80 01 64")));
    EXPECT_EQ(drainRaw(0), std::vector<Bytes>{hex("AB 00 05 FF 91 80 01 64")});
    EXPECT_TRUE(logger->contains("RX notify cmd=0x91 name=batteryLevel"));
}

// A 40-byte answer arrives as 20 + 20 + 2 bytes. Its continuation packets must not answer the
// next command, and the caller gets the whole frame.
TEST_F(PeripheralSessionInboundTest, AnAnswerSpanningNotificationsIsReturnedWholeAndItsTailAnswersNothing) {
    // A 40-byte frame whose length byte is 37, the frame length minus three, as in every frame
    // built here. BLEPacketizer(20, 19) splits it as 20 + 19 + 1 frame bytes, and each
    // continuation packet adds one leading sequence byte, giving packets of 20, 20 and 2 bytes.
    Bytes serial = counting(40, 0x30);
    serial[0] = 0xAB;
    serial[1] = 0x00;
    serial[2] = 37;
    serial[3] = 0xFF;
    serial[4] = 0x91;  // the battery command's key: only whole-frame matching keeps them apart
    const auto packets = BLEPacketizer(20, 19).packetize(serial);
    ASSERT_EQ(packets.size(), 3u);
    ASSERT_EQ(packets[2].size(), 2u);

    auto first = batteryQuery();
    ASSERT_EQ(device->notify(kUartNotify, packets[0]), 1u);
    ASSERT_EQ(device->notify(kUartNotify, packets[1]), 1u);
    harness->flush();
    EXPECT_FALSE(first.isFinished()) << "the opener alone answers nothing";
    ASSERT_EQ(device->notify(kUartNotify, packets[2]), 1u);
    EXPECT_EQ(first.value(), std::optional(serial));
    harness->advance(10ms);

    // A continuation packet while a frame is in progress, even a short one, answers nothing.
    Bytes longer = serial;
    // Stretched to 60 bytes with length byte 57, the frame packetizes as 20, 20, 20 and 3 bytes.
    // The short trailing packet therefore arrives while the frame is still incomplete.
    longer.resize(60);
    longer[2] = 57;
    const auto longerPackets = BLEPacketizer(20, 19).packetize(longer);
    auto second = batteryQuery();
    ASSERT_EQ(device->notify(kUartNotify, longerPackets[0]), 1u);
    ASSERT_EQ(device->notify(kUartNotify, longerPackets[1]), 1u);
    harness->flush();
    EXPECT_FALSE(second.isFinished());
    ASSERT_EQ(device->notify(kUartNotify, longerPackets[2]), 1u);
    ASSERT_EQ(device->notify(kUartNotify, longerPackets[3]), 1u);
    EXPECT_EQ(second.value(), std::optional(longer));

    // With no frame in progress, a short notification with the command's header still answers it.
    auto third = batteryQuery();
    // With no frame in progress, this 4-byte value starts a new frame, and its header answers the
    // waiting battery command.
    ASSERT_EQ(device->notify(kUartNotify, hex("AB 00 01 FF")), 1u);
    EXPECT_EQ(third.value(), std::optional(hex("AB 00 01 FF")));
    // Three packets of the first frame, four of the longer one and the lone short value.
    EXPECT_EQ(drainRaw(0).size(), 3u + 4u + 1u) << "the raw streams still get every notification";
}

// Redaction follows the frame: every packet of a credential frame hides its payload, and a
// continuation of an ordinary frame that happens to start with the pay-code marker is shown.
TEST_F(PeripheralSessionInboundTest, TrafficLinesRedactWholeCredentialFramesAndNothingElse) {
    // A 45-byte frame with length byte 42 (0x2A) and command byte E0 packetizes as 20, 20 and 7
    // bytes. Those packets are logged with 15, 19 and 6 bytes redacted after the bytes left
    // visible.
    Bytes pairing = counting(45, 0x60);  // payload 65 66 67 ...
    pairing[0] = 0xAB;
    pairing[1] = 0x00;
    pairing[2] = 42;
    pairing[3] = 0xFF;
    pairing[4] = 0xE0;
    Bytes ordinary = counting(80, 0x10);  // five packets; the fourth starts with sequence byte 02
    ordinary[0] = 0xAB;
    ordinary[1] = 0x00;
    ordinary[2] = 77;
    ordinary[3] = 0xFF;
    ordinary[4] = 0x91;
    // All packets are sent back to back with no flush between them. The session must therefore
    // track frame progress across notifications to know which packets belong to the credential
    // frame.
    for (const auto& packet : BLEPacketizer(20, 19).packetize(pairing)) device->notify(kUartNotify, packet);
    for (const auto& packet : BLEPacketizer(20, 19).packetize(ordinary)) device->notify(kUartNotify, packet);
    device->notify(kUartNotify, hex("02 05 11 22 33"));  // a pay-code value on its own
    harness->flush();

    const auto lines = trafficLines();
    // Three pairing packets, five ordinary packets (80 = 20 + 19 × 3 + 3) and the lone value.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_NE(lines[0].message.find("bytes=AB 00 2A FF E0 <redacted 15 bytes>"), std::string::npos)
        << lines[0].message;
    EXPECT_NE(lines[1].message.find("bytes=00 <redacted 19 bytes>"), std::string::npos) << lines[1].message;
    EXPECT_NE(lines[2].message.find("bytes=01 <redacted 6 bytes>"), std::string::npos) << lines[2].message;
    // Indices 3 to 7 are the ordinary frame. Index 6 is its fourth packet, whose sequence byte 02
    // is logged as the header but not treated as a pay-code marker.
    for (std::size_t i = 3; i < 8; ++i) {
        EXPECT_EQ(lines[i].message.find("redacted"), std::string::npos) << lines[i].message;
    }
    EXPECT_NE(lines[6].message.find("header=0x02"), std::string::npos) << lines[6].message;
    EXPECT_NE(lines[6].message.find("bytes=02 "), std::string::npos) << lines[6].message;
    // Standing alone, a value that starts with 02 shows its first two bytes and hides the rest.
    EXPECT_NE(lines[8].message.find("bytes=02 05 <redacted 3 bytes>"), std::string::npos) << lines[8].message;
    // The payload begins at byte 5, which counting from 0x60 makes 0x65. Its opening bytes must
    // appear in no line.
    for (const auto& line : lines) {
        EXPECT_EQ(line.message.find("65 66 67"), std::string::npos)
            << "pairing payload in the clear: " << line.message;
    }
}

TEST_F(PeripheralSessionInboundTest, AdditionalChannelValuesReachOnlyItsHandler) {
    // Makes FF14 the secondary notify channel. discoverAdditionalService also subscribes to it.
    session->discoverAdditionalService("FF12", "FF15", "FF14");
    std::mutex mutex;
    std::vector<Bytes> handled;
    bool onQueue = true;
    session->setSecondaryNotifyHandler([&](const Bytes& value) {
        std::lock_guard lock(mutex);
        // Stays true only if every handler call ran on the session's queue.
        onQueue = onQueue && harness->queue()->isCurrent();
        handled.push_back(value);
    });
    logger->clear();

    // A battery command is left waiting, to show that handled secondary values do not answer it.
    auto waiting = batteryQuery();
    device->notify(kFotaNotify, hex("AB 00 05 FF 91 80 01 11"));
    harness->flush();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(handled, std::vector<Bytes>{hex("AB 00 05 FF 91 80 01 11")});
        EXPECT_TRUE(onQueue);
    }
    // A handled value skips the traffic log and the raw streams entirely.
    EXPECT_TRUE(trafficLines().empty());
    EXPECT_TRUE(drainRaw(0).empty());

    // Without a handler the same channel's values are command-channel data like any other.
    session->setSecondaryNotifyHandler(nullptr);
    device->notify(kFotaNotify, hex("AB 00 05 FF 91 80 01 22"));
    // The same kind of value, now with no handler, answers the command that has been waiting since
    // before the first notification.
    EXPECT_EQ(waiting.value(), std::optional(hex("AB 00 05 FF 91 80 01 22")));
    EXPECT_EQ(drainRaw(0), std::vector<Bytes>{hex("AB 00 05 FF 91 80 01 22")});
    EXPECT_EQ(trafficLines().size(), 1u);
}

TEST_F(PeripheralSessionInboundTest, ValueErrorFailsOnlyTheActiveCommand) {
    // The error arrives on the command channel while the battery command waits, and it is rethrown
    // to that caller.
    auto waiting = batteryQuery();
    device->failValueUpdate(kUartNotify,
                            platform::makePlatformError(platform::kAttributeErrorDomain, 5, "encryption"));
    std::exception_ptr failure;
    try {
        waiting.value();
    } catch (...) {
        failure = std::current_exception();
    }
    const auto platformError = platform::platformErrorOf(failure);
    ASSERT_TRUE(platformError.has_value()) << "the platform's error, unchanged";
    EXPECT_EQ(platformError->localizedDescription(), "encryption");
    EXPECT_TRUE(trafficLines().empty());
    EXPECT_TRUE(drainRaw(0).empty());
}

TEST_F(PeripheralSessionInboundTest, ValuesAfterTerminateAreIgnored) {
    // Terminate runs on the session queue. The value sent afterwards must leave no log line of any
    // kind and no raw copy.
    harness->onQueue([&] { session->terminate(QZBLEError::notConnected()); });
    logger->clear();
    device->notify(kUartNotify, hex("AB 00 05 FF 91 80 01 64"));
    harness->flush();
    EXPECT_TRUE(logger->lines().empty());
    EXPECT_TRUE(drainRaw(0).empty());
}

TEST_F(PeripheralSessionInboundTest, CommandQueueLinesGoUntaggedAndStopWithTheSession) {
    BLECommand command;
    // No response is expected, so execute returns once the frame is written.
    command.data = hex("AB 00 03 FF 92 80 00");
    session->execute(command);
    EXPECT_TRUE(logger->contains("TX send"));
    for (const auto& entry : logger->linesContaining("TX ")) EXPECT_FALSE(entry.tag.has_value());

    // The command queue holds the session weakly: once the session is gone its lines are dropped
    // and a send fails instead of writing.
    harness->onQueue([&] { peripheral->setDelegate({}); });
    session.reset();
    logger->clear();
    // With the session gone, the queue throws instead of writing and logs nothing.
    EXPECT_THROW(commandQueue->execute(command), QZBLEError);
    EXPECT_TRUE(logger->lines().empty());
}

// The host's level check is host code on the queue: one that drops debug lines saves their
// formatting, and one that throws must neither unwind through the queue nor cost a line or an answer.
class LevelCheckingLogger final : public test::RecordingLogger {
  public:
    // dropsDebug refuses only debug lines. throws fails every check.
    enum class Check { dropsDebug, throws };
    explicit LevelCheckingLogger(Check check) : check_(check) {}
    bool isLoggable(QZBLELogLevel level) const override {
        if (check_ == Check::throws) throw std::runtime_error("host level check failed");
        return level != QZBLELogLevel::debug;
    }

  private:
    Check check_;
};

class PeripheralSessionLevelCheckTest : public PeripheralSessionInboundTest,
                                        public ::testing::WithParamInterface<LevelCheckingLogger::Check> {
  protected:
    // The logger is replaced in the constructor, which gtest runs before SetUp, so it is already
    // in place when SetUp runs.
    PeripheralSessionLevelCheckTest() { logger = std::make_shared<LevelCheckingLogger>(GetParam()); }
};

TEST_P(PeripheralSessionLevelCheckTest, CommandsAreAnsweredAndDebugLinesFollowTheCheck) {
    // The same answering device as in MatchingNotificationAnswersTheCommandAsReceived, so the
    // command completes under either check.
    device->setWriteHandler([weak = std::weak_ptr(device)](const platform::SimulatedWrite& write) {
        const auto watch = weak.lock();
        if (watch && write.data.size() > 4 && write.data[4] == 0x91) {
            watch->notify(kUartNotify, hex("AB 00 05 FF 91 80 01 64"));
        }
    });
    BLECommand command;
    command.data = hex("AB 00 03 FF 91 80 00");
    command.expectsResponse = true;
    command.timeout = 5;
    EXPECT_EQ(session->execute(command), std::optional(hex("AB 00 05 FF 91 80 01 64")));
    EXPECT_EQ(drainRaw(0), std::vector<Bytes>{hex("AB 00 05 FF 91 80 01 64")});

    // A check that throws counts as "keep": the lines are still offered.
    const bool debugKept = GetParam() == LevelCheckingLogger::Check::throws;
    // Three debug lines are checked: the inbound traffic line, the queue's send line and its match
    // line. They are present only when the check throws.
    EXPECT_EQ(logger->contains("RX notify cmd=0x91 name=batteryLevel"), debugKept);
    EXPECT_EQ(logger->contains("TX send"), debugKept);
    EXPECT_EQ(logger->contains("RX matched cmd=0x91"), debugKept);
}

INSTANTIATE_TEST_SUITE_P(Checks, PeripheralSessionLevelCheckTest,
                         ::testing::Values(LevelCheckingLogger::Check::dropsDebug,
                                           LevelCheckingLogger::Check::throws),
                         [](const auto& info) {
                             // Names each instance after its check, so failures report throws or
                             // dropsDebug.
                             return info.param == LevelCheckingLogger::Check::throws ? "throws"
                                                                                     : "dropsDebug";
                         });

}  // namespace
}  // namespace qzble::linktest
