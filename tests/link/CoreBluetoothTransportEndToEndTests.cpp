// The transport against the virtual wearable: scan with a filter, connect, query, disconnect.

#include <gtest/gtest.h>

#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/link/BLEFrameParser.hpp"
#include "qzble/model/QZBattery.hpp"
#include "qzble/support/Hex.hpp"
#include "sim/VirtualWearable.hpp"

namespace qzble::test {
namespace {

using namespace std::chrono_literals;

class WearableTransportTest : public TransportTest {
  protected:
    // Only the last MAC byte comes from macTail; the other bytes keep the VirtualWearableConfig
    // defaults, which is why a tail of 0x55 shows up below as "C4:11:22:33:44:55". The wearable is
    // also kept in `wearables`, so it lives until TearDown.
    std::shared_ptr<sim::VirtualWearable> addWearable(const std::string& name, std::uint8_t macTail) {
        sim::VirtualWearableConfig config;
        config.name = name;
        config.mac[5] = macTail;
        auto wearable = sim::VirtualWearable::make(simulatedRadio, config);
        wearables.push_back(wearable);
        return wearable;
    }

    // The base TearDown runs first. Then each wearable is disconnected through a QZBLEDevice that
    // carries nothing but its identifier.
    void TearDown() override {
        TransportTest::TearDown();
        for (const auto& wearable : wearables) {
            QZBLEDevice device;
            device.id = wearable->identifier();
            transport->disconnect(device);
        }
    }

    // Every wearable made by addWearable, in creation order; it keeps them alive and lists them
    // for TearDown.
    std::vector<std::shared_ptr<sim::VirtualWearable>> wearables;
};

// "Other Band" (tail 0x01) must be kept out by the filters, so only the watch may be reported.
TEST_F(WearableTransportTest, ScanConnectQueryAndDisconnect) {
    addWearable("Other Band", 0x01);
    auto watch = addWearable("QZ Watch", 0x55);
    // The lambda is called at once. It copies the watch's current info and changes only
    // batteryPercent, so every other field keeps its default.
    watch->setInfo([&] {
        auto info = watch->info();
        info.batteryPercent = 73;
        return info;
    }());

    QZScanOptions options;
    // The filter is lowercase "qz" yet "QZ Watch" is reported below, so name matching here ignores
    // case.
    options.nameFilters = {"qz"};
    // "44:55" matches the end of the watch's MAC; the other band's MAC ends in 01.
    options.macSuffixFilters = {"44:55"};
    auto scan = transport->scan(options);
    auto found = scan.next();
    ASSERT_TRUE(found);
    // Results delivered before the stop may still be queued. The loop drains them, and each one
    // must be the watch again.
    transport->stopScan();
    while (auto more = scan.next()) EXPECT_EQ(more->id, watch->identifier());
    EXPECT_EQ(found->id, watch->identifier());
    EXPECT_EQ(found->name, "QZ Watch");
    EXPECT_EQ(found->mac, "C4:11:22:33:44:55");

    auto session = transport->connectSession(*found, connectOptions());
    // The session ID is built from the peripheral's MAC string.
    EXPECT_EQ(session.sessionID, QZBLESessionID("C4:11:22:33:44:55"));

    const auto command = BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel();
    const auto response = session.executor->execute(command);
    ASSERT_TRUE(response);
    // The raw answer is parsed independently of the transport. This checks the frame bytes
    // themselves, not just the executor's acceptance.
    const auto frame = BLEFrameParser{}.parse(*response);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->command, 0x91);
    ASSERT_GE(frame->payload.size(), 3u);
    // Byte 2 of the payload carries the battery level set to 73 above.
    EXPECT_EQ(QZBattery{frame->payload[2]}, QZBattery{73});
    // The wearable received exactly one frame with header 0xAB and command 0x91, so the command
    // was sent once and not retried.
    EXPECT_EQ(watch->receivedFrames(0xAB, 0x91).size(), 1u);
    // The answer also travels on the connection's raw-data stream, as received.
    EXPECT_EQ(session.rawDataStream.next(), response);
    // The received notification is logged with its command, command name, header byte and total
    // length.
    EXPECT_TRUE(logger->contains("RX notify cmd=0x91 name=batteryLevel header=0xAB len=8"));

    transport->disconnect(*session.connectionToken);
    // Disconnecting by token ends the session's lifecycle right away, before the platform link is
    // gone.
    EXPECT_TRUE(session.lifecycle->isTerminal());
    EXPECT_FALSE(session.rawDataStream.next());
    // Commands on the ended session fail with the cancellation error, not with a time-out.
    EXPECT_EQ(errorOf([&] { session.executor->execute(command); }), connectionCancelled());
    // The platform side ends its link later, on the queue, so this waits for it instead of
    // checking once.
    ASSERT_TRUE(eventually(*queue, [&] { return watch->peripheral()->connectionCount() == 0; }));
}

// Each opener declares a frame far longer than what arrives. The next notification starts a new
// frame with 0xAB where a continuation was expected, so the partial frame must be given up and the
// answer parsed on its own.
TEST_F(WearableTransportTest, ANotificationDeclaringAnOverlongFrameDoesNotSilenceTheAnswersAfterIt) {
    // Corrupted length fields: the largest length (a 65,538-byte frame) and a 258-byte one, each
    // opened by a 20-byte notification that no continuation follows.
    const char* const openers[] = {"AB FF FF FF 91 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
                                   "AB 00 FF FF 91 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"};
    auto watch = addWearable("QZ Watch", 0x55);
    // Default scan options have no filters; the single watch is the first result.
    auto scan = transport->scan(QZScanOptions{});
    auto found = scan.next();
    ASSERT_TRUE(found);
    transport->stopScan();
    // Drains the results still queued after stopScan, so the scan is fully finished before
    // connecting.
    while (scan.next()) {
    }
    auto session = transport->connectSession(*found, connectOptions());
    const auto battery = BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel();

    for (const char* opener : openers) {
        SCOPED_TRACE(opener);
        const Bytes garbage = *bytesFromHex(opener);
        watch->sendNotification(garbage);
        // Waiting for the garbage on the raw stream ensures the session holds the partial frame
        // before the command is sent. Without it, the answer could arrive first and the test would
        // prove nothing.
        ASSERT_EQ(session.rawDataStream.next(), garbage);  // the session has taken it in
        // Two rounds per opener: the first answer shows the partial frame was dropped, the second
        // that nothing left over from it disturbs a later answer.
        for (int round = 0; round < 2; ++round) {
            auto executor = session.executor;
            // The command runs on a task so the test can wait for it with a bound instead of
            // blocking on a stalled command.
            async::Task<std::optional<Bytes>> call(
                [executor, battery] { return executor->execute(battery); });
            if (!eventually(
                    *queue, [&] { return call.isFinished(); }, std::chrono::seconds(5))) {
                clock->advance(6s);  // lets the stalled command time out, so the test ends
                ADD_FAILURE() << "the answer was taken for a part of the corrupted frame";
            }
            const auto response = call.value();
            ASSERT_TRUE(response);
            // Byte 4 of the answer holds 0x91, the same position the openers put it at.
            EXPECT_EQ(response->at(4), 0x91);
            // The answer follows the garbage on the session's raw stream.
            EXPECT_EQ(session.rawDataStream.next(), response);
        }
    }
    // One "abandoned" line for each of the two openers.
    EXPECT_EQ(logger->linesContaining("RX frame abandoned: expected continuation 0x00, got 0xAB after 20 of")
                  .size(),
              2u);
    // The first opener's declared length is reported as 65538 bytes.
    EXPECT_TRUE(logger->contains("after 20 of 65538 bytes"));
    transport->disconnect(*session.connectionToken);
}

}  // namespace
}  // namespace qzble::test
