// The transport against the virtual wearable: scan with a filter, connect, query, disconnect.

#include <gtest/gtest.h>

#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/link/BLEFrameParser.hpp"
#include "qzble/model/QZBattery.hpp"
#include "sim/VirtualWearable.hpp"

namespace qzble::test {
namespace {

using namespace std::chrono_literals;

class WearableTransportTest : public TransportTest {
  protected:
    std::shared_ptr<sim::VirtualWearable> addWearable(const std::string& name, std::uint8_t macTail) {
        sim::VirtualWearableConfig config;
        config.name = name;
        config.mac[5] = macTail;
        auto wearable = sim::VirtualWearable::make(simulatedRadio, config);
        wearables.push_back(wearable);
        return wearable;
    }

    void TearDown() override {
        TransportTest::TearDown();
        for (const auto& wearable : wearables) {
            QZBLEDevice device;
            device.id = wearable->identifier();
            transport->disconnect(device);
        }
    }

    std::vector<std::shared_ptr<sim::VirtualWearable>> wearables;
};

TEST_F(WearableTransportTest, ScanConnectQueryAndDisconnect) {
    addWearable("Other Band", 0x01);
    auto watch = addWearable("QZ Watch", 0x55);
    watch->setInfo([&] {
        auto info = watch->info();
        info.batteryPercent = 73;
        return info;
    }());

    QZScanOptions options;
    options.nameFilters = {"qz"};
    options.macSuffixFilters = {"44:55"};
    auto scan = transport->scan(options);
    auto found = scan.next();
    ASSERT_TRUE(found);
    transport->stopScan();
    while (auto more = scan.next()) EXPECT_EQ(more->id, watch->identifier());
    EXPECT_EQ(found->id, watch->identifier());
    EXPECT_EQ(found->name, "QZ Watch");
    EXPECT_EQ(found->mac, "C4:11:22:33:44:55");

    auto session = transport->connectSession(*found, connectOptions());
    EXPECT_EQ(session.sessionID, QZBLESessionID("C4:11:22:33:44:55"));

    const auto command = BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel();
    const auto response = session.executor->execute(command);
    ASSERT_TRUE(response);
    const auto frame = BLEFrameParser{}.parse(*response);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->command, 0x91);
    ASSERT_GE(frame->payload.size(), 3u);
    EXPECT_EQ(QZBattery{frame->payload[2]}, QZBattery{73});
    EXPECT_EQ(watch->receivedFrames(0xAB, 0x91).size(), 1u);
    // The answer also travels on the connection's raw-data stream, as received.
    EXPECT_EQ(session.rawDataStream.next(), response);
    EXPECT_TRUE(logger->contains("RX notify cmd=0x91 name=batteryLevel header=0xAB len=8"));

    transport->disconnect(*session.connectionToken);
    EXPECT_TRUE(session.lifecycle->isTerminal());
    EXPECT_FALSE(session.rawDataStream.next());
    EXPECT_EQ(errorOf([&] { session.executor->execute(command); }), connectionCancelled());
    ASSERT_TRUE(eventually(*queue, [&] { return watch->peripheral()->connectionCount() == 0; }));
}

}  // namespace
}  // namespace qzble::test
