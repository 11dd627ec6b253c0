// A virtual wearable with every player installed, as a real watch speaks all its protocols at
// once, driven by a connected client: the block-protocol player and the payment player share the
// flag bytes 0xA0/0xA1/0xB0/0xB1, and each exchange must still reach the player it belongs to.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "common/Eventually.hpp"
#include "common/ScanUntilHeard.hpp"
#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/channels/payment/QZFileTransRouteRegistration.hpp"
#include "qzble/channels/payment/QZFileTransSendRequest.hpp"
#include "qzble/channels/payment/QZFileTransService.hpp"
#include "qzble/channels/payment/QZPayCodeControlService.hpp"
#include "qzble/client/QZBLEClient.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "qzble/transfer/FileTransferService.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableAudio.hpp"
#include "sim/WearableFeatures.hpp"
#include "sim/WearableFileTransfer.hpp"
#include "sim/WearableHandshake.hpp"
#include "sim/WearableHealth.hpp"
#include "sim/WearableInstall.hpp"
#include "sim/WearablePayment.hpp"
#include "sim/WearableSettings.hpp"
#include "sim/WearableUser.hpp"

namespace qzble {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + seed + (i >> 8));
    return data;
}

/// Whether the payment player is installed before the block-protocol player or after it.
enum class PaymentInstalled { first, last };

class EveryPlayer : public test::TransportTest, public ::testing::WithParamInterface<PaymentInstalled> {
  protected:
    void SetUp() override {
        fs::create_directories(folder);
        wearable = sim::VirtualWearable::make(simulatedRadio);
        handshake = sim::WearableHandshake::install(wearable, {});
        if (GetParam() == PaymentInstalled::first) payment = sim::WearablePayment::install(wearable);
        installs = sim::WearableInstall::install(wearable);
        features = sim::WearableFeatures::install(wearable);
        audio = sim::WearableAudio::install(wearable);
        health = sim::WearableHealth::install(*wearable);
        settings = sim::WearableSettings::install(wearable);
        user = sim::WearableUser::install(wearable, 0x1234, 0x5678);
        files = sim::WearableFileTransfer::install(wearable);
        if (GetParam() == PaymentInstalled::last) payment = sim::WearablePayment::install(wearable);

        QZBLEConfig config;
        config.logger = logger;
        // The audio player is the host's file-trans channel, which the payment routes need.
        const SessionDependencies dependencies({}, nullptr, audio, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, std::nullopt,
                                               std::nullopt);
        client = QZBLEClient::make(config, transport, dependencies);
        testing::scanUntilHeard(*transport, wearable->identifier());
        QZBLEDevice device;
        device.id = wearable->identifier();
        device.name = "QZ Watch";
        device.mac = "C4:11:22:33:44:55";
        session = runOnTheClock(
            async::Task<std::shared_ptr<QZBLESession>>([c = client, device] { return c->connect(device); }));
        ASSERT_TRUE(session);
    }

    void TearDown() override {
        if (client) client->close();
        test::TransportTest::TearDown();
        fs::remove_all(folder);
    }

    /// The watch pushes a file; the host's route receives it and answers it.
    void pushReachesTheRoute(const std::string& name, const Bytes& payload) {
        SCOPED_TRACE("push " + name);
        std::atomic<bool> delivered{false};
        std::optional<QZReceivedFile> received;
        auto registration = session->fileTransService()->registerInboundRoute(
            QZFileTransRoute("route-" + name, {{QZFileTransRouteSelectorField::name, name}}, true),
            [&](const QZReceivedFile& file) {
                received = file;
                session->payCodeControl()->respondToFileWrite(file.deliveryToken,
                                                              QZPayCodeControlResult::success);
                delivered = true;
            });
        payment->pushFile(3, name, "pay", payload);
        EXPECT_TRUE(eventually([&] { return delivered.load() && payment->pushCompleted(); }));
        registration->close();
        if (!delivered) return;
        EXPECT_EQ(received->name, name);
        EXPECT_EQ(received->payload, payload);
    }

    /// The phone sends a file over the block protocol's ftp route; the watch receives it whole.
    void blockSendReachesTheWatch(const std::string& name, const Bytes& data) {
        SCOPED_TRACE("block-protocol send " + name);
        const auto path = folder / name;
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        }
        const TransferRequest job{"job-" + name,
                                  session->sessionID(),
                                  QZTransferKind::dial,
                                  QZTransferAdapterKind::ftp,
                                  path.string(),
                                  static_cast<std::int64_t>(data.size()),
                                  std::nullopt,
                                  std::nullopt,
                                  std::nullopt,
                                  1,
                                  false,
                                  std::nullopt,
                                  std::nullopt,
                                  std::nullopt};
        const auto before = files->receivedFiles().size();
        const auto last = runOnTheClock(
            async::Task<std::optional<QZTransferState>>([engine = session->transferEngine(), job] {
                std::optional<QZTransferState> state;
                auto stream = engine->start(job);
                while (auto value = stream.next()) state = value->state;
                return state;
            }));
        EXPECT_EQ(last, QZTransferState::completed);
        const auto received = files->receivedFiles();
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back().name, name);
        EXPECT_EQ(received.back().data, data);
    }

    /// The watch sends a file over the block protocol; the phone saves it whole.
    void watchFileIsSaved(const std::string& name, const Bytes& data) {
        SCOPED_TRACE("watch file " + name);
        auto service = session->makeFileTransferService();
        auto events = service->startReceiving();
        sim::WearableOutgoingFile file;
        file.name = name;
        file.data = data;
        files->sendFile(file);
        std::optional<fs::path> saved;
        async::Task<void> reader([&] {
            while (auto event = events.next()) {
                if (const auto* s = event->get_if<FileTransferReceiveEvent::FileSaved>()) {
                    saved = s->url;
                    return;
                }
                if (event->is<FileTransferReceiveEvent::Failed>()) return;
            }
        });
        const bool ended = eventually([&] { return reader.isFinished(); });
        service->cancel();
        reader.wait();
        ASSERT_TRUE(ended);
        ASSERT_TRUE(saved);
        std::ifstream in(*saved, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), data);
        fs::remove_all(saved->parent_path());
        EXPECT_FALSE(files->isSendingFile());
    }

    /// The phone sends a payment file through the file-trans route; the payment player has it.
    void paymentSendReachesTheWatch(const std::string& name, const Bytes& payload) {
        SCOPED_TRACE("payment send " + name);
        const QZFileTransSendRequest request{4, name, "ride", payload};
        const auto before = payment->receivedFiles().size();
        EXPECT_NO_THROW(runOnTheClock(
            async::Task<void>([service = session->fileTransService(), request] { service->send(request); })));
        const auto received = payment->receivedFiles();
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back(), (sim::WearablePaymentFile{4, name, "ride", payload}));
    }

    fs::path folder = fs::temp_directory_path() / ("qzble-players-" + UUID::random().uuidString());
    std::shared_ptr<sim::VirtualWearable> wearable;
    std::shared_ptr<sim::WearableHandshake> handshake;
    std::shared_ptr<sim::WearableInstall> installs;
    std::shared_ptr<sim::WearableFeatures> features;
    std::shared_ptr<sim::WearableAudio> audio;
    std::shared_ptr<sim::WearableHealth> health;
    std::shared_ptr<sim::WearableSettings> settings;
    std::shared_ptr<sim::WearableUser> user;
    std::shared_ptr<sim::WearableFileTransfer> files;
    std::shared_ptr<sim::WearablePayment> payment;
    std::shared_ptr<QZBLEClient> client;
    std::shared_ptr<QZBLESession> session;
};

// Each exchange in turn, and each kind again after the others: what one player leaves behind
// must not make it take the next exchange of another. The long names take headers of two
// packets, whose owner shows only once they are whole.
TEST_P(EveryPlayer, EachExchangeReachesThePlayerItBelongsTo) {
    const std::string longName = std::string(150, 'w') + ".bin";
    pushReachesTheRoute("card.bin", pattern(150, 1));
    // With no route and no receiver the phone drops this push's header (by the end of the send
    // after it, which comes back on the same link) and never answers: the watch's next file to
    // the phone takes the phone's answers over.
    payment->pushFile(9, "unheard.bin", "", pattern(50, 9));
    blockSendReachesTheWatch("face.bin", pattern(5000, 2));
    watchFileIsSaved("sleep.log", pattern(6000, 3));
    paymentSendReachesTheWatch("ticket.bin", pattern(300, 4));
    pushReachesTheRoute("token.bin", pattern(70, 5));
    watchFileIsSaved("steps.log", pattern(500, 6));
    blockSendReachesTheWatch("wallpaper-" + longName, pattern(3000, 7));
    paymentSendReachesTheWatch("pass-" + longName, pattern(40, 8));
}

INSTANTIATE_TEST_SUITE_P(InstallOrders, EveryPlayer,
                         ::testing::Values(PaymentInstalled::first, PaymentInstalled::last),
                         [](const auto& info) {
                             return info.param == PaymentInstalled::first ? "PaymentFirst" : "PaymentLast";
                         });

}  // namespace
}  // namespace qzble
