// The acknowledgement buses' subscription rules, and what the device-paced routes refuse before
// they send anything.

#include <functional>

#include "install/InstallTestSupport.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble::installtest {
namespace {

using qzble::testing::hexFrame;

// freshIndexes empties the buffer when it subscribes, so requests 5 and 6 fed earlier never reach
// it and bufferedCount drops to 0 at once.
TEST(TransferAckBus, AFreshSubscriptionDropsWhatWasBufferedBeforeIt) {
    auto bus = std::make_shared<RawDialTransferAckBus>();
    bus->feed(hexFrame("B0 00 00 05"));
    bus->feed(hexFrame("B0 00 00 06"));
    auto fresh = bus->freshIndexes();
    EXPECT_EQ(bus->bufferedCount(), 0u);
    bus->feed(hexFrame("B0 00 00 01"));
    // Only the request fed after subscribing arrives.
    EXPECT_EQ(fresh.next(), 1);
    // Nothing of the old requests is kept for a later subscriber either.
    fresh.cancel();
    // Once the fresh subscriber is cancelled, a plain indexes() subscriber still gets 2 first.
    // This shows 5 and 6 were dropped, not set aside.
    auto later = bus->indexes();
    bus->feed(hexFrame("B0 00 00 02"));
    EXPECT_EQ(later.next(), 2);
}

TEST(TransferAckBus, RequestsArrivingAfterTheOnlySubscriberEndedAreBufferedNotLost) {
    // Both a cancel and a move that destroys the stream must count as the subscription ending.
    const std::vector<std::pair<const char*, std::function<void(async::AsyncStream<std::int64_t>&)>>>
        endings = {
            {"cancelled", [](auto& s) { s.cancel(); }},
            {"discarded", [](auto& s) { auto gone = std::move(s); }},
        };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        auto bus = std::make_shared<NormalImageTransferAckBus>();
        auto subscriber = bus->indexes();
        end(subscriber);
        bus->feed(hexFrame("AD 00 00 07"));
        // With no live subscriber, the fed request waits in the buffer, and the next indexes()
        // subscriber receives it as 7.
        EXPECT_EQ(bus->bufferedCount(), 1u);
        auto next = bus->indexes();
        EXPECT_EQ(next.next(), 7);
    }
}

TEST(TransferAckBus, TheEndOfTheBoundSourceEndsEverySubscriberNowAndLater) {
    auto bus = std::make_shared<RawDialTransferAckBus>();
    auto [frames, source] = async::AsyncStream<Bytes>::makeStream();
    // Once bound, the bus reads its frames from this stream instead of from feed calls.
    bus->bind(std::move(frames));
    auto waiting = bus->freshIndexes();
    (void)source.yield(hexFrame("B0 00 00 03"));
    EXPECT_EQ(waiting.next(), 3);
    EXPECT_FALSE(bus->sourceEnded());

    // Finishing the source ends the waiting subscriber with nullopt, sets sourceEnded, and makes a
    // later subscription end at once.
    source.finish();
    EXPECT_EQ(waiting.next(), std::nullopt);  // would wait for ever on a bus that keeps it open
    EXPECT_TRUE(bus->sourceEnded());
    auto later = bus->indexes();
    EXPECT_EQ(later.next(), std::nullopt);
}

// Every row must fail with no progress values and with no command or raw write reaching the
// executor.
TEST(DevicePacedRoutes, RefuseBeforeSendingAnything) {
    TempDir files;
    const auto one = files.write("one.bin", hexFrame("00"));
    const auto empty = files.write("empty.bin", {});
    // This file is never written, so opening it fails with a filesystem error.
    const auto missing = (files.path() / "missing.bin").string();
    auto rawBus = std::make_shared<RawDialTransferAckBus>();
    auto imageBus = std::make_shared<NormalImageTransferAckBus>();
    // An empty message means the failure is expected as a std::filesystem::filesystem_error
    // instead of a vendor failure message.
    struct Row {
        std::string name;
        std::function<std::shared_ptr<TransferAdapter>(std::shared_ptr<BLECommandExecutor>)> adapter;
        std::string path;
        std::string message;
    };
    const auto raw = [&](std::int64_t block, std::int64_t mtu) {
        return [=](std::shared_ptr<BLECommandExecutor> e) {
            return std::make_shared<QZRawDialTransferAdapter>(e, rawBus, block, mtu);
        };
    };
    const auto image = [&](std::int64_t chunk, std::int64_t payload) {
        return [=](std::shared_ptr<BLECommandExecutor> e) {
            return std::make_shared<QZNormalImageTransferAdapter>(e, imageBus, chunk, payload);
        };
    };
    // A 65,536-byte file with block size 70,000 forms a single block one byte past 65,535. 65 *
    // 1024 = 66,560 bytes at one byte per packet needs packet numbers past 65,535. A payload of
    // 254 is one over the 253 limit.
    const std::vector<Row> rows = {
        {"raw block size", raw(0, 128), one, "blockSize must be > 0"},
        {"raw mtu", raw(1024, 0), one, "mtu must be > 0"},
        {"raw empty file", raw(1024, 128), empty, "raw dial file is empty"},
        {"raw missing file", raw(1024, 128), missing, ""},
        {"raw block too long for its header", raw(70000, 128), files.write("big.bin", Bytes(65536, 1)),
         "raw dial block longer than 65535 bytes"},
        {"image chunk size", image(0, 124), one, "chunkSize must be > 0"},
        {"image packet size", image(1024, 0), one, "imagePacketPayloadSize must be > 0"},
        {"image packet too long for its length byte", image(1024, 254), one,
         "imagePacketPayloadSize must be <= 253"},
        {"image empty file", image(1024, 124), empty, "normal image transfer file is empty"},
        {"image missing file", image(1024, 124), missing, ""},
        {"image packet numbers beyond 16 bits", image(1024, 1), files.write("wide.bin", Bytes(65 * 1024, 1)),
         "normal image transfer needs packet numbers above 65535"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto executor = std::make_shared<settingstest::RecordingExecutor>();
        auto outcome =
            drain(row.adapter(executor)->transfer(request(row.path, QZTransferAdapterKind::raw, 1)));
        ASSERT_TRUE(outcome.error);
        if (row.message.empty()) {
            EXPECT_THROW(std::rethrow_exception(outcome.error), std::filesystem::filesystem_error);
        } else {
            EXPECT_EQ(outcome.bleError(), QZBLEError::vendorFailedMessage(row.message));
        }
        EXPECT_TRUE(outcome.values.empty());
        EXPECT_TRUE(executor->commands().empty());
        EXPECT_TRUE(executor->rawWrites().empty());
    }
}

TEST(DevicePacedRoutes, RawDialBlockHeaderOfAOneByteFile) {
    TempDir files;
    auto bus = std::make_shared<RawDialTransferAckBus>();
    auto executor = std::make_shared<settingstest::RecordingExecutor>();
    QZRawDialTransferAdapter adapter(executor, bus, 1024, 128);
    auto stream =
        adapter.transfer(request(files.write("one.bin", hexFrame("00")), QZTransferAdapterKind::raw, 99));
    // The first progress value comes before the device has asked for anything.
    ASSERT_TRUE(stream.next());  // transferring 0, after the start command and before the header
    while (executor->commands().size() < 2) std::this_thread::yield();
    bus->feed(hexFrame("B0 00 00 01"));
    auto outcome = drain(stream);
    ASSERT_FALSE(outcome.error) << outcome.message();
    // The commands come in order: start, block header, then end. The file's single data byte goes
    // out separately as a raw write.
    EXPECT_EQ(executor->frames(),
              settingstest::hxs(
                  {"AB 00 04 FF 87 80 01", "B0 00 01 00 00 40 BF 01 00 00 00 01", "AB 00 04 FF 87 80 00"}));
    EXPECT_EQ(executor->rawWrites(), std::vector<Bytes>{hexFrame("00")});
    // The two values are one transferring value and the completed one.
    ASSERT_EQ(outcome.values.size(), 2u);
    EXPECT_EQ(outcome.values.back().state, QZTransferState::completed);
    EXPECT_EQ(outcome.values.back().sentBytes, 99);  // the request's total, not the file's size
}

TEST(DevicePacedRoutes, ImageCountIsClampedAndAnnouncedAtLeastOnce) {
    const std::vector<std::pair<std::int64_t, const char*>> rows = {
        {0, "AB 00 04 FF AD 80 00"}, {1, "AB 00 04 FF AD 80 01"}, {300, "AB 00 04 FF AD 80 FF"}};
    for (const auto& [count, frame] : rows) {
        // makeImageCountCommand puts the count in the last byte, capping 300 at 255 (FF) but
        // passing 0 through as 00. The transfer itself announces a count of 0 as 1.
        const auto command = QZNormalImageTransferAdapter::makeImageCountCommand(count);
        EXPECT_EQ(command.data, hexFrame(frame));
        EXPECT_FALSE(command.expectsResponse);
    }
    TempDir files;
    auto bus = std::make_shared<NormalImageTransferAckBus>();
    auto executor = std::make_shared<settingstest::RecordingExecutor>();
    QZNormalImageTransferAdapter adapter(executor, bus, 1024, 124);
    auto job = request(files.write("img.bin", Bytes(100, 0x11)), QZTransferAdapterKind::normalImage, 100);
    job.announceFileCount = true;
    job.fileCount = 0;
    auto stream = adapter.transfer(job);
    while (executor->commands().size() < 3) std::this_thread::yield();  // subscribed long before
    bus->feed(hexFrame("AD 00 00 01"));
    auto outcome = drain(stream);
    ASSERT_FALSE(outcome.error) << outcome.message();
    const auto frames = executor->frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], settingstest::hx("AB 00 04 FF AD 80 01"));
    // substr(0, 14) is the hex text of the first five bytes, and substr(0, 11) below is the first
    // four.
    EXPECT_EQ(frames[1].substr(0, 14), "AD 00 64 00 00");
    EXPECT_EQ(frames[2].substr(0, 11), "AE 66 00 00");
    // Only the third command is checked for the packetizing flag.
    EXPECT_TRUE(executor->commands()[2].requiresPacketizing);
}

}  // namespace
}  // namespace qzble::installtest
