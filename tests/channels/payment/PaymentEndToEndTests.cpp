// The payment transport through a connected session against the virtual wearable: control
// requests and answers, files the watch pushes, files the phone sends, and who receives the
// block-protocol frames while a payment route is registered or not.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "channels/payment/PaymentTestDoubles.hpp"
#include "common/HexFrames.hpp"
#include "common/ScanUntilHeard.hpp"
#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/channels/FileTransChannelHandler.hpp"
#include "qzble/channels/payment/QZFileTransRouteRegistration.hpp"
#include "qzble/channels/payment/QZFileTransSendRequest.hpp"
#include "qzble/channels/payment/QZFileTransService.hpp"
#include "qzble/channels/payment/QZPayCodeControlService.hpp"
#include "qzble/channels/payment/QZPaymentTransportCoordinator.hpp"
#include "qzble/channels/payment/QZPaymentTransportError.hpp"
#include "qzble/client/QZBLEClient.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "qzble/transfer/FileTransferService.hpp"
#include "qzble/transfer/FileTransferWire.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableHandshake.hpp"
#include "sim/WearablePayment.hpp"

namespace qzble {
namespace {

using namespace std::chrono_literals;
using paymenttest::eventually;
using testing::hexFrame;
using Result = QZPayCodeControlResult;

// Raw bytes of a string, one byte per char.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

/// The host's file-trans channel: nothing to switch in the simulation.
class QuietChannelHandler final : public FileTransChannelHandler {
  public:
    void enable() override {}
    void disable() override {}
    void write(const Bytes&, std::int64_t) override {}
};

// Fixture: a client whose session dependencies are empty apart from the quiet file-trans handler.
// It connects to a virtual wearable running both the handshake and the payment simulator, so every
// test starts with a connected session.
class PaymentEndToEnd : public test::TransportTest {
  protected:
    void SetUp() override {
        QZBLEConfig config;
        config.logger = logger;
        const SessionDependencies dependencies({}, nullptr, std::make_shared<QuietChannelHandler>(), nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               std::nullopt, std::nullopt);
        client = QZBLEClient::make(config, transport, dependencies);
        wearable = sim::VirtualWearable::make(simulatedRadio);
        handshake = sim::WearableHandshake::install(wearable, {});
        payment = sim::WearablePayment::install(wearable);
        // The connect runs as a task on the test clock so the simulated radio advances while it
        // waits. A fatal failure in SetUp makes GoogleTest skip the test body.
        session = runOnTheClock(async::Task<std::shared_ptr<QZBLESession>>(
            [c = client, device = deviceOf(wearable)] { return c->connect(device); }));
        ASSERT_TRUE(session);
    }

    // Closing the client first ends the session before the base fixture tears the transport down.
    void TearDown() override {
        if (client) client->close();
        test::TransportTest::TearDown();
    }

    // Waits until the transport has heard the watch, then builds the device record from the
    // watch's identifier; the name and address are fixed test values.
    QZBLEDevice deviceOf(const std::shared_ptr<sim::VirtualWearable>& watch) {
        testing::scanUntilHeard(*transport, watch->identifier());
        QZBLEDevice device;
        device.id = watch->identifier();
        device.name = "QZ Watch";
        device.mac = "C4:11:22:33:44:55";
        return device;
    }

    std::shared_ptr<QZBLEClient> client;
    std::shared_ptr<sim::VirtualWearable> wearable;
    std::shared_ptr<sim::WearableHandshake> handshake;
    std::shared_ptr<sim::WearablePayment> payment;
    std::shared_ptr<QZBLESession> session;
};

// Two control requests arrive in order as connect and read, each with its own token. The host's
// two answers must reach the watch as two reply frames.
TEST_F(PaymentEndToEnd, ControlRequestsReachTheHostAndItsAnswersReachTheWatch) {
    auto control = session->payCodeControl();
    payment->sendControlRequest(0x01);
    payment->sendControlRequest(0x04);
    const auto connect = control->requests().next().value();
    const auto read = control->requests().next().value();
    EXPECT_EQ(connect.operation, QZPayCodeControlOperation::connect);
    EXPECT_EQ(read.operation, QZPayCodeControlOperation::read);
    EXPECT_NE(connect.token, read.token);
    control->respond(connect, Result::success);
    control->respond(read, Result::failure);
    ASSERT_TRUE(eventually([&] { return payment->controlReplies().size() == 2; }));
    // Each reply ends with the request's operation (01 connect, 04 read) and then the result, with
    // success giving 01 and failure FF.
    EXPECT_EQ(payment->controlReplies(),
              (std::vector<Bytes>{hexFrame("EA 00 04 00 23 01 01"), hexFrame("EA 00 04 00 23 04 FF")}));
    // A token allows one answer; the second answer to connect throws.
    EXPECT_THROW(control->respond(connect, Result::success), QZPaymentTransportError);
    // No log line may contain a token.
    for (const auto& line : logger->lines()) {
        EXPECT_EQ(line.message.find(connect.token), std::string::npos) << line.message;
    }
}

// A 150-byte file is pushed in three blocks with block 1 corrupted once. The route's handler
// answers the file write from inside the delivery. The test checks the acknowledgement sequence,
// the single control reply and the received fields.
TEST_F(PaymentEndToEnd, APushedFileReachesItsRouteAfterABlockIsResent) {
    paymenttest::Gate delivered;
    std::optional<QZReceivedFile> received;
    auto registration = session->fileTransService()->registerInboundRoute(
        QZFileTransRoute("card", {{QZFileTransRouteSelectorField::name, "card.bin"}}, true),
        [&](const QZReceivedFile& file) {
            received = file;
            session->payCodeControl()->respondToFileWrite(file.deliveryToken, Result::success);
            delivered.open();
        });
    Bytes payload;
    // Byte i is i*7 cut to a byte, so bytes 1 to 5 are 07 0E 15 1C 23, the text the log check at
    // the end searches for.
    for (int i = 0; i < 150; ++i) payload.push_back(static_cast<std::uint8_t>(i * 7));
    sim::WearablePayment::PushOptions options;
    options.blockSize = 64;  // blocks of 64, 64 and 22 bytes, each in packets of 31 then 35
    // Corrupts block 1 on its first sending only. That gives the refusal B1 00 01 01 and then B1
    // 00 01 00 for the resend.
    options.corruptOnce = {1};
    payment->pushFile(5, "card.bin", "pay code", payload, options);
    ASSERT_TRUE(eventually([&] { return delivered.isOpen(); }));
    // The end of the push and the file-write reply travel apart from the handler's gate, so both
    // are polled.
    ASSERT_TRUE(
        eventually([&] { return payment->pushCompleted() && payment->controlReplies().size() == 1; }));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->type, 5);
    EXPECT_EQ(received->description, "pay code");
    EXPECT_EQ(received->payload, payload);
    // Header accepted, block 0, block 1 refused, block 1 again, then the end of the file.
    EXPECT_EQ(payment->acknowledgements(),
              (std::vector<Bytes>{hexFrame("B0 00 00 00"), hexFrame("B1 00 00 00"), hexFrame("B1 00 01 01"),
                                  hexFrame("B1 00 01 00"), hexFrame("B1 FF FF 03")}));
    // The handler's success answer to the file write, carrying operation 03.
    EXPECT_EQ(payment->controlReplies(), std::vector<Bytes>{hexFrame("EA 00 04 00 23 03 01")});
    registration->close();
    // Traffic lines show the packets' heads only: the file's bytes are not in the log.
    for (const auto& line : logger->lines())
        EXPECT_EQ(line.message.find("07 0E 15 1C 23"), std::string::npos);
}

// The device's 0xA0/0xA1 frames go to the payment transport while a payment route is registered
// (or a payment file is in progress), and on to the file-transfer service's receiving otherwise.
TEST_F(PaymentEndToEnd, BlockFramesGoToThePaymentRouteOrElseToFileTransferReceiving) {
    // A header in the file-transfer service's own layout, as a device starting a file would send.
    const Bytes transferHeader = FileTransferWire::packetizeHeader(
        FileTransferWire::buildHeaderPayload(0, "log.txt", "", text("hello"),
                                             FileTransferChecksumAlgorithm::xmodem),
        128, FileTransferChecksumAlgorithm::xmodem)[0];
    // Sends the same header twice, once without and once with a payment route, each time to a
    // fresh file-transfer receiver.
    for (const bool routed : {false, true}) {
        SCOPED_TRACE(routed ? "with a payment route" : "without a payment route");
        auto receiver = session->makeFileTransferService();
        auto events = receiver->startReceiving();
        std::shared_ptr<QZFileTransRouteRegistration> registration;
        std::atomic<int> deliveries{0};
        if (routed) {
            registration = session->fileTransService()->registerInboundRoute(
                QZFileTransRoute("r", {{QZFileTransRouteSelectorField::name, "pay.bin"}}, true),
                [&](const QZReceivedFile&) { ++deliveries; });
        }
        // Counts the watch's acknowledgements so far, so the next one can be picked out as the
        // answer to this header.
        const auto before = payment->acknowledgements().size();
        wearable->sendNotification(transferHeader);
        if (routed) {
            // The payment transport reads it as its own header, refuses it, and keeps it from
            // the file-transfer service; its own file then arrives.
            ASSERT_TRUE(eventually([&] { return payment->acknowledgements().size() == before + 1; }));
            EXPECT_EQ(payment->acknowledgements().back(), hexFrame("B0 00 00 01"));
            payment->pushFile(1, "pay.bin", "", text("token"));
            ASSERT_TRUE(eventually([&] { return deliveries == 1 && payment->pushCompleted(); }));
        } else {
            // The file-transfer service reads the header and accepts it.
            const auto first = events.next();
            ASSERT_TRUE(first);
            const auto* header = first->get_if<FileTransferReceiveEvent::HeaderReceived>();
            ASSERT_TRUE(header);
            EXPECT_EQ(header->header.fileName, "log.txt");
            ASSERT_TRUE(eventually([&] { return payment->acknowledgements().size() == before + 1; }));
            EXPECT_EQ(payment->acknowledgements().back(), hexFrame("B0 00 00 00"));
            // The payment transport took no part: it has no file in progress.
            EXPECT_FALSE(session->fileTransService()->coordinator()->isReceivingFile());
        }
        // The drain loop below relies on cancel ending the event stream. With a route, none of the
        // drained events may be a header.
        receiver->cancel();
        while (auto event = events.next()) {
            EXPECT_FALSE(routed && event->is<FileTransferReceiveEvent::HeaderReceived>())
                << "the file-transfer service saw a frame the payment transport took";
        }
        if (registration) registration->close();
    }
}

// A 300-byte file goes out through the file-trans service and reaches the simulated watch
// unchanged. Its bytes 3 to 7 (03 04 05 06 07) must appear in no log line.
TEST_F(PaymentEndToEnd, TheHostSendsAFileThroughTheFileTransRoute) {
    Bytes payload;
    for (int i = 0; i < 300; ++i) payload.push_back(static_cast<std::uint8_t>(i));
    const QZFileTransSendRequest request{4, "ticket.bin", "ride", payload};
    runOnTheClock(
        async::Task<void>([service = session->fileTransService(), request] { service->send(request); }));
    ASSERT_EQ(payment->receivedFiles().size(), 1u);
    EXPECT_EQ(payment->receivedFiles()[0], (sim::WearablePaymentFile{4, "ticket.bin", "ride", payload}));
    for (const auto& line : logger->lines())
        EXPECT_EQ(line.message.find("03 04 05 06 07"), std::string::npos);

    // From here the simulated watch answers headers with 0x02. The send must throw, and no second
    // file may arrive.
    payment->setHeaderAnswer(0x02);
    EXPECT_THROW(runOnTheClock(async::Task<void>(
                     [service = session->fileTransService(), request] { service->send(request); })),
                 std::exception);
    EXPECT_EQ(payment->receivedFiles().size(), 1u);
}

// Disconnecting ends the control-request stream and removes every route. A later send fails with
// disconnectedDuringCommand. Closing the registration afterwards must not throw.
TEST_F(PaymentEndToEnd, TheSessionsEndEndsRequestsAndRefusesTheTransport) {
    auto control = session->payCodeControl();
    auto service = session->fileTransService();
    auto registration = service->registerInboundRoute(
        QZFileTransRoute("r", {{QZFileTransRouteSelectorField::name, "a"}}, true),
        [](const QZReceivedFile&) {});
    session->disconnect();
    EXPECT_FALSE(control->requests().next());
    EXPECT_EQ(service->coordinator()->routeCount(), 0u);
    registration->close();
    // errorOf returns the QZBLEError the call throws, if any.
    const auto error = test::errorOf([&] { service->send({1, "a", "", {1}}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QZBLEError::Kind::disconnectedDuringCommand);
}

}  // namespace
}  // namespace qzble
