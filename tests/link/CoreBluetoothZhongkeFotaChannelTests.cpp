// The Zhongke firmware-update channel of a connection, driven through a connected watch.

#include <gtest/gtest.h>

#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/async/Locked.hpp"

namespace qzble::test {
namespace {

using platform::SimulatedReply;
using platform::WriteType;
using namespace std::chrono_literals;

class ZhongkeChannelTest : public TransportTest {
protected:
    void SetUp() override {
        watch = addWatch();
        session.emplace(connectAsync(deviceFor(watch)).value());
        channel = session->zhongkeFotaChannel;
        ASSERT_TRUE(channel);
    }

    /// The data and write type of every write the watch received on `characteristic` of "FF12".
    std::vector<std::pair<Bytes, WriteType>> writesTo(const platform::BluetoothUUID& characteristic) {
        std::vector<std::pair<Bytes, WriteType>> result;
        for (const auto& write : watch->receivedWrites())
            if (write.service == kFotaService && write.characteristic == characteristic)
                result.emplace_back(write.data, write.type);
        return result;
    }

    std::shared_ptr<platform::SimulatedPeripheral> watch;
    std::optional<QZBLETransportSession> session;
    std::shared_ptr<QZZhongkeFotaChannel> channel;
};

TEST_F(ZhongkeChannelTest, BeforeEnablingNothingCanBeWrittenAndDisablingIsHarmless) {
    EXPECT_EQ(errorOf([&] { channel->writeData({0x01}); }), QZBLEError::characteristicDiscoveryFailed());
    EXPECT_EQ(errorOf([&] { channel->writeStart({0x01}); }), QZBLEError::characteristicDiscoveryFailed());
    EXPECT_EQ(errorOf([&] { channel->disableNotify(); }), std::nullopt);
    flush();
    EXPECT_TRUE(writesTo(kFotaData).empty());
    EXPECT_TRUE(writesTo(kFotaStart).empty());
}

TEST_F(ZhongkeChannelTest, EnabledChannelDeliversItsNotificationsToTheHandlerOnly) {
    auto received = std::make_shared<async::Locked<std::vector<Bytes>>>();
    channel->enableNotify([received](const Bytes& value) { received->withLock([&](auto& v) { v.push_back(value); }); });
    EXPECT_TRUE(watch->isSubscribed(kFotaNotify));

    watch->notify(kFotaNotify, Bytes{0x01, 0x02});
    watch->notify(kUartNotify, Bytes{0xAB, 0x00, 0x03, 0xFF, 0x91, 0x80});
    // The command channel's value arrives after the channel's, so once it is here both were handled.
    EXPECT_EQ(session->rawDataStream.next(), (Bytes{0xAB, 0x00, 0x03, 0xFF, 0x91, 0x80}));
    EXPECT_EQ(received->get(), std::vector<Bytes>{Bytes({0x01, 0x02})});

    channel->writeData({0x10, 0x11});
    channel->writeStart({0x20});
    const std::vector<std::pair<Bytes, WriteType>> start{{{0x20}, WriteType::withResponse}};
    EXPECT_EQ(writesTo(kFotaStart), start);
    ASSERT_TRUE(eventually(*queue, [&] { return !writesTo(kFotaData).empty(); }));
    const std::vector<std::pair<Bytes, WriteType>> data{{{0x10, 0x11}, WriteType::withoutResponse}};
    EXPECT_EQ(writesTo(kFotaData), data);

    // After disabling, the values take the ordinary path, and both writes still work.
    channel->disableNotify();
    ASSERT_TRUE(eventually(*queue, [&] { return !watch->isSubscribed(kFotaNotify); }));
    channel->writeData({0x12});
    channel->writeStart({0x21});
    EXPECT_EQ(writesTo(kFotaStart).size(), 2u);
    ASSERT_TRUE(eventually(*queue, [&] { return writesTo(kFotaData).size() == 2; }));
}

TEST_F(ZhongkeChannelTest, ASecondStartWriteWhileOneIsPendingFailsAtOnce) {
    channel->enableNotify([](const Bytes&) {});
    watch->scriptWrite(kFotaStart, SimulatedReply::success(1s));
    async::Task<void> first([channel = channel] { channel->writeStart({0x01}); });
    ASSERT_TRUE(eventually(*queue, [&] { return clock->pendingCount() == 1; }));
    EXPECT_EQ(errorOf([&] { channel->writeStart({0x02}); }), QZBLEError::writeFailed());
    EXPECT_FALSE(first.isFinished());
    clock->advance(1s);
    first.value();
}

TEST_F(ZhongkeChannelTest, AFailedEnableKeepsThePairItHad) {
    channel->enableNotify([](const Bytes&) {});
    channel->disableNotify();
    watch->scriptNotify(kFotaNotify, SimulatedReply::failure(platform::SimulatedErrors::requestNotSupported()));
    EXPECT_TRUE(errorOf([&] { channel->enableNotify([](const Bytes&) {}); }));
    channel->writeData({0x30});
    ASSERT_TRUE(eventually(*queue, [&] { return writesTo(kFotaData).size() == 1; }));
}

TEST_F(ZhongkeChannelTest, AfterTheConnectionEndedEveryWriteFailsWithItsError) {
    channel->enableNotify([](const Bytes&) {});
    transport->disconnect(*session->connectionToken);
    const auto ended = connectionCancelled();
    EXPECT_EQ(errorOf([&] { channel->enableNotify([](const Bytes&) {}); }), ended);
    EXPECT_EQ(errorOf([&] { channel->writeStart({0x01}); }), ended);
    EXPECT_EQ(errorOf([&] { channel->writeData({0x01}); }), ended);
    EXPECT_EQ(errorOf([&] { channel->disableNotify(); }), std::nullopt);
    channel->setWriteReadyHandler([] {});
}

}  // namespace
}  // namespace qzble::test
