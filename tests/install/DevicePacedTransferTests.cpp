// The raw-dial and normal-image routes against the virtual wearable: the device paces each
// transfer through its block requests, which reach the adapters through the acknowledgement buses.

#include "install/InstallTestSupport.hpp"
#include "qzble/link/BLECommandQueueCoordinator.hpp"

namespace qzble::installtest {
namespace {

using S = QZTransferState;
using qzble::testing::hexFrame;

class RawDialEndToEnd : public InstallEndToEnd {};
class NormalImageEndToEnd : public InstallEndToEnd {};

TEST_F(RawDialEndToEnd, SendsEveryBlockTheDeviceAsksForAndIgnoresRequestsLeftOverFromBefore) {
    const Bytes file = patterned(2500);
    const auto path = files.write("dial.bin", file);
    // Answers to an earlier exchange, still on the bus: a new transfer must not take them.
    rawBus->feed(hexFrame("B0 00 00 02"));
    rawBus->feed(hexFrame("B0 00 00 03"));

    auto outcome = drain(engine->start(request(path, QZTransferAdapterKind::raw, 2500)));

    ASSERT_FALSE(outcome.error) << outcome.message();
    EXPECT_EQ(states(outcome.values),
              (std::vector<S>{S::queued, S::preparing, S::transferring, S::transferring, S::transferring,
                              S::transferring, S::completed}));
    EXPECT_EQ(sentBytes(outcome.values), (std::vector<std::int64_t>{0, 0, 0, 1024, 2048, 2500, 2500}));
    EXPECT_EQ(device->rawDialFile(), file);
    EXPECT_EQ(device->crcErrors(), 0u);
    EXPECT_EQ(framesOf(0xAB, 0x87),
              (std::vector<std::string>{"AB 00 04 FF 87 80 01", "AB 00 04 FF 87 80 00"}));
}

TEST_F(RawDialEndToEnd, ARequestBeyondTheBlockCountFailsAndStillEndsTheTransfer) {
    const auto path = files.write("dial.bin", patterned(3000));
    device->setRequestScript([](std::int64_t, bool) { return 4; });  // three blocks

    auto outcome = drain(engine->start(request(path, QZTransferAdapterKind::raw, 3000)));

    EXPECT_EQ(outcome.bleError(),
              QZBLEError::transferFailedMessage("raw dial requested index out of range: 4"));
    EXPECT_EQ(device->rawDialFile(), Bytes{});  // the announced block's data is not sent
    EXPECT_EQ(framesOf(0xAB, 0x87),
              (std::vector<std::string>{"AB 00 04 FF 87 80 01", "AB 00 04 FF 87 80 00"}));
}

TEST_F(RawDialEndToEnd, CancellingWhileTheDeviceIsSilentStillSendsTheEndCommand) {
    const auto path = files.write("dial.bin", patterned(3000));
    device->setRequestScript([](std::int64_t announced, bool) -> std::optional<std::int64_t> {
        if (announced == 1) return std::nullopt;
        return announced + 1;
    });
    auto stream = engine->start(request(path, QZTransferAdapterKind::raw, 3000));
    std::int64_t lastSent = 0;
    while (lastSent < 1024) {
        auto value = stream.next();
        ASSERT_TRUE(value);
        lastSent = value->sentBytes;
    }
    ASSERT_TRUE(test::eventually(*queue, [&] { return device->rawDialFile().size() == 1024; }));
    stream.cancel();

    // A cancel that cuts off a command still being written pauses the command queue for its
    // quarantine before the end command may follow; the clock only moves when advanced here.
    const auto quarantine = std::chrono::nanoseconds(BLECommandQueueCoordinator::kQuarantineNanoseconds);
    EXPECT_TRUE(test::eventually(*queue, [&] {
        if (framesOf(0xAB, 0x87).size() == 2) return true;
        if (clock->pendingCount() > 0) clock->advance(quarantine);
        return false;
    }));
    EXPECT_EQ(framesOf(0xAB, 0x87).back(), "AB 00 04 FF 87 80 00");
}

TEST_F(RawDialEndToEnd, LosingTheLinkMidTransferEndsTheStreamWithAnError) {
    const auto path = files.write("dial.bin", patterned(3000));
    device->loseLinkAfterBlock(0);

    auto outcome = drain(engine->start(request(path, QZTransferAdapterKind::raw, 3000)));

    EXPECT_TRUE(outcome.error);
    ASSERT_FALSE(outcome.values.empty());
    EXPECT_NE(outcome.values.back().state, S::completed);
    EXPECT_EQ(device->rawDialFile().size(), 1024u);
}

TEST_F(NormalImageEndToEnd, SendsEveryChunkInNumberedPacketsAfterTheImageCount) {
    const Bytes file = patterned(2100);  // three chunks
    const auto path = files.write("image.bin", file);
    imageBus->feed(hexFrame("AD 00 00 02"));  // left over: must not be taken
    auto job = request(path, QZTransferAdapterKind::normalImage, 2100, QZTransferKind::customDial);
    job.announceFileCount = true;
    job.fileCount = 2;
    job.declaredFileSize = 134400;

    auto outcome = drain(engine->start(job));

    ASSERT_FALSE(outcome.error) << outcome.message();
    EXPECT_EQ(sentBytes(outcome.values), (std::vector<std::int64_t>{0, 0, 0, 1024, 2048, 2100, 2100}));
    EXPECT_EQ(outcome.values.back().state, S::completed);
    EXPECT_EQ(device->imageFile(), file);
    EXPECT_EQ(device->crcErrors(), 0u);
    EXPECT_EQ(framesOf(0xAB, 0xAD), (std::vector<std::string>{"AB 00 04 FF AD 80 02"}));
    // Eight packets a step, nine a full chunk: chunk k starts at 8k, so numbers repeat at the seams.
    EXPECT_EQ(device->imagePacketSequences(),
              (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}));
    // Every chunk header carries the declared size, not the file's.
    const auto items = wearable->receivedData();
    std::size_t headers = 0;
    for (const auto& item : items) {
        if (item.size() == 12 && item[0] == 0xAD) {
            ++headers;
            EXPECT_EQ(Bytes(item.begin() + 8, item.end()), hexFrame("00 02 0D 00"));
        }
    }
    EXPECT_EQ(headers, 3u);
}

TEST_F(NormalImageEndToEnd, ARequestForTheEndBeforeTheLastChunkFails) {
    const auto path = files.write("image.bin", patterned(3000));
    device->setRequestScript([](std::int64_t, bool) { return 3; });

    auto outcome = drain(engine->start(request(path, QZTransferAdapterKind::normalImage, 3000)));

    EXPECT_EQ(outcome.bleError(),
              QZBLEError::transferFailedMessage("normal image transfer requested index out of range: 3"));
}

TEST_F(NormalImageEndToEnd, LosingTheLinkMidTransferEndsTheStreamWithAnError) {
    const auto path = files.write("image.bin", patterned(3000));
    device->loseLinkAfterBlock(0);

    auto outcome = drain(engine->start(request(path, QZTransferAdapterKind::normalImage, 3000)));

    EXPECT_TRUE(outcome.error);
    EXPECT_EQ(device->imageFile().size(), 1024u);
}

// A device that goes silent and then drops the link: the transfer waiting for its next request
// must end with the link-lost error on its own, with no consumer cancelling it.
class DevicePacedLinkLoss : public InstallEndToEnd,
                            public ::testing::WithParamInterface<QZTransferAdapterKind> {
  protected:
    /// Headers of this marker the wearable received.
    std::size_t headersReceived(std::uint8_t marker) const {
        std::size_t count = 0;
        for (const auto& item : wearable->receivedData()) count += item.size() == 12 && item[0] == marker;
        return count;
    }
};

TEST_P(DevicePacedLinkLoss, ATransferWaitingForTheNextRequestEndsWhenTheLinkIsLost) {
    const bool raw = GetParam() == QZTransferAdapterKind::raw;
    device->setRequestScript([](std::int64_t announced, bool) -> std::optional<std::int64_t> {
        if (announced == 1) return std::nullopt;  // silent from the header of block 1 on
        return announced + 1;
    });
    const auto path = files.write("file.bin", patterned(3000));
    auto stream = std::make_shared<async::AsyncThrowingStream<QZTransferProgress>>(
        engine->start(request(path, GetParam(), 3000)));
    auto outcome = std::make_shared<Outcome<QZTransferProgress>>();
    async::Task<void> reader([stream, outcome] { *outcome = drain(*stream); });

    // Raw dial waits once block 1 is announced; the image route once block 1's data is out.
    ASSERT_TRUE(test::eventually(*queue, [&] {
        return raw ? headersReceived(0xB0) == 2 && device->rawDialFile().size() == 1024
                   : device->imageFile().size() == 2048;
    }));
    wearable->peripheral()->disconnect();

    const bool ended = test::eventually(*queue, [&] { return reader.isFinished(); });
    if (!ended) reader.cancel();  // frees the test from the waiting transfer
    reader.wait();
    ASSERT_TRUE(ended) << "the transfer still waits for a device that is gone";
    EXPECT_EQ(outcome->bleError(), QZBLEError::disconnectedDuringCommand()) << outcome->message();
    ASSERT_FALSE(outcome->values.empty());
    EXPECT_NE(outcome->values.back().state, S::completed);
}

INSTANTIATE_TEST_SUITE_P(BothRoutes, DevicePacedLinkLoss,
                         ::testing::Values(QZTransferAdapterKind::raw, QZTransferAdapterKind::normalImage),
                         [](const auto& info) {
                             return info.param == QZTransferAdapterKind::raw ? "RawDial" : "NormalImage";
                         });

}  // namespace
}  // namespace qzble::installtest
