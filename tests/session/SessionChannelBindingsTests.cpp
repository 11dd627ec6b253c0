/*
 * These tests exercise the callables built by QZSessionChannelBindings and the services they wrap:
 * payment file sending, file-trans channel checks, leases, the file-transfer registry and the
 * payment control transport. Two fakes stand in for real collaborators. CountingChannelHandler
 * counts enable and disable calls. RecordingFileRoute acts as the transfer adapter, records each
 * request together with the file it points at, and then plays back a scripted list of states.
 * errorOf turns a thrown QZBLEError into a value, so each test can check its kind or message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "common/HexFrames.hpp"
#include "qzble/channels/FileTransChannelHandler.hpp"
#include "qzble/channels/filetrans/FileTransChannelCoordinator.hpp"
#include "qzble/channels/filetrans/FileTransChannelLease.hpp"
#include "qzble/channels/filetrans/FileTransChannelService.hpp"
#include "qzble/channels/payment/QZPaymentTransportCoordinator.hpp"
#include "qzble/channels/payment/QZSessionPaymentFileSender.hpp"
#include "qzble/model/ConnectionToken.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/session/QZSessionChannelBindings.hpp"
#include "qzble/session/QZSessionFileTransferRegistry.hpp"
#include "qzble/transfer/FileTransferService.hpp"
#include "qzble/transfer/TransferAdapter.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "qzble/transfer/TransferRequest.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
namespace Bindings = QZSessionChannelBindings;

// Counters are atomic because the channel code may call enable or disable from other threads;
// write discards its data.
class CountingChannelHandler : public FileTransChannelHandler {
  public:
    void enable() override { ++enables; }
    void disable() override { ++disables; }
    void write(const Bytes&, std::int64_t) override {}
    std::atomic<int> enables{0};
    std::atomic<int> disables{0};
};

// Errors of other types propagate. If nothing is thrown, the test records a failure and returns an
// unsupported error so that later checks still run.
template <class F>
QZBLEError errorOf(F&& operation) {
    try {
        operation();
    } catch (const QZBLEError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return QZBLEError::unsupported();
}

TEST(SessionChannelBindingsTests, PaymentFileBeforeTheEngineIsAttachedIsRefused) {
    auto sender = std::make_shared<QZSessionPaymentFileSender>();
    // The sender has no engine yet, so sending must fail with the vendor message instead of being
    // dropped.
    auto send = Bindings::sendFile(QZBLESessionID{"S"}, sender);
    const auto error = errorOf([&] { send(QZFileTransSendRequest{1, "a", "b", {1, 2}}); });
    EXPECT_EQ(error.kind(), QZBLEError::Kind::vendorFailedMessage);
    EXPECT_EQ(error.message(), "payment file transport unavailable");
    EXPECT_EQ(sender->transferEngine(), nullptr);

    auto engine = std::make_shared<TransferEngine>(std::vector<std::shared_ptr<TransferAdapter>>{},
                                                   TransferEngine::Configuration::enabled());
    // attachTransferEngine returns a callable that installs the engine on the sender.
    Bindings::attachTransferEngine(sender)(engine);
    EXPECT_EQ(sender->transferEngine(), engine);
}

// A file route that records what it was asked to send and answers with a scripted ending.
class RecordingFileRoute : public TransferAdapter {
  public:
    // Every transfer call replays the same states. The scripted error is attached only to failed
    // states; other states carry none.
    explicit RecordingFileRoute(std::vector<QZTransferState> states,
                                std::optional<QZBLEError> error = std::nullopt)
        : states_(std::move(states)), error_(std::move(error)) {}
    QZTransferAdapterKind kind() const override { return QZTransferAdapterKind::fileTrans; }
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override {
        requests.push_back(request);
        // Contents and permission bits are captured during the call because the file is gone once
        // the send returns. The 0777 mask keeps only the permission bits.
        std::ifstream in(request.path, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        struct stat info {};
        if (::stat(request.path.c_str(), &info) == 0) modes.push_back(info.st_mode & 0777);
        // All progress is queued and the stream is finished before it is returned, so the consumer
        // sees the whole script at once.
        auto [stream, feed] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        for (auto state : states_) {
            (void)feed.yield(QZTransferProgress{request.taskID, request.sessionID, request.kind,
                                                request.adapter, state, 0, request.totalBytes,
                                                state == QZTransferState::failed ? error_ : std::nullopt});
        }
        feed.finish();
        return std::move(stream);
    }
    std::vector<TransferRequest> requests;
    std::vector<std::string> contents;
    std::vector<unsigned> modes;

  private:
    std::vector<QZTransferState> states_;
    std::optional<QZBLEError> error_;
};

TEST(SessionChannelBindingsTests, PaymentFileTravelsAsAPrivateTemporaryFileThatNeverOutlivesTheSend) {
    using S = QZTransferState;
    struct Case {
        const char* name;
        std::vector<S> states;
        std::optional<QZBLEError> error;
        std::optional<std::string> failure;
    };
    // Each failing case throws on the first send, so the second send never runs and exactly one
    // request is recorded. Only the completed case reaches two requests.
    const Case cases[] = {
        {"completed", {S::transferring, S::completed}, std::nullopt, std::nullopt},
        {"no completion", {S::transferring}, std::nullopt, "transfer adapter ended without terminal state"},
        {"failed with error", {S::failed}, QZBLEError::writeFailed("link lost"), "link lost"},
        {"failed without error", {S::failed}, std::nullopt, "transfer adapter reported failure"},
    };
    for (const auto& c : cases) {
        auto route = std::make_shared<RecordingFileRoute>(c.states, c.error);
        auto sender = std::make_shared<QZSessionPaymentFileSender>();
        sender->attach(std::make_shared<TransferEngine>(std::vector<std::shared_ptr<TransferAdapter>>{route},
                                                        TransferEngine::Configuration::enabled()));
        auto send = Bindings::sendFile(QZBLESessionID{"S"}, sender);
        std::optional<std::string> failure;
        try {
            // The checks below look at the first request, which carried three bytes; the one-byte
            // second send is used only to compare paths and task IDs.
            send(QZFileTransSendRequest{7, "card.bin", "pay code", {1, 2, 3}});
            send(QZFileTransSendRequest{7, "card.bin", "pay code", {4}});
        } catch (const QZBLEError& error) {
            failure = error.message();
        }
        EXPECT_EQ(failure, c.failure) << c.name;
        ASSERT_FALSE(route->requests.empty()) << c.name;
        const auto& first = route->requests.front();
        EXPECT_EQ(first.kind, QZTransferKind::genericFile);
        EXPECT_EQ(first.remoteFileName, "card.bin");
        EXPECT_EQ(first.remoteFileType, 7);
        EXPECT_EQ(first.totalBytes, 3);
        EXPECT_TRUE(first.announceFileCount);
        // rfind starting at position 0 checks that the task ID begins with the prefix.
        EXPECT_EQ(first.taskID.rfind("qz-payment-", 0), 0u);
        EXPECT_EQ(route->contents.front(), std::string("\x01\x02\x03"));
        // 0600 means only the owner can read and write the temporary file.
        EXPECT_EQ(route->modes.front(), 0600u);
        for (const auto& request : route->requests) {
            // After success or failure, both the temporary file and its parent directory must have
            // been removed.
            EXPECT_FALSE(std::filesystem::exists(request.path)) << c.name;
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(request.path).parent_path()))
                << c.name;
        }
        if (route->requests.size() == 2) {
            // Two sends of the same request must still get separate files and separate task IDs.
            EXPECT_NE(route->requests[0].path, route->requests[1].path);
            EXPECT_NE(route->requests[0].taskID, route->requests[1].taskID);
        }
    }
}

TEST(SessionChannelBindingsTests, ChannelAvailabilityEndsWithTheSession) {
    auto channel =
        std::make_shared<FileTransChannelService>(std::make_shared<CountingChannelHandler>(), true);
    // Both callables check the channel each time they run, so a disconnect after they are built
    // still reaches them.
    auto ensure = Bindings::ensureFileTransAvailable(channel);
    auto watched = Bindings::performWatchedFileTransOperation(channel);
    EXPECT_NO_THROW(ensure());
    int runs = 0;
    watched([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    // After the disconnect, both checks throw disconnectedDuringCommand, and the watched body is
    // not run, which leaves runs at 1.
    channel->coordinator()->handleSessionDisconnected(false);
    EXPECT_EQ(errorOf(ensure).kind(), QZBLEError::Kind::disconnectedDuringCommand);
    EXPECT_EQ(errorOf([&] { watched([&] { ++runs; }); }).kind(), QZBLEError::Kind::disconnectedDuringCommand);
    EXPECT_EQ(runs, 1);
}

TEST(SessionChannelBindingsTests, LeaseReleaseGoesBackToTheCoordinatorOnce) {
    auto handler = std::make_shared<CountingChannelHandler>();
    auto channel = std::make_shared<FileTransChannelService>(handler, true);
    auto acquire = Bindings::acquireChannelLease(channel);
    auto first = acquire();
    auto second = acquire();
    // Only the first lease enables the handler; later leases share the enabled channel.
    EXPECT_EQ(handler->enables.load(), 1);
    EXPECT_EQ(channel->coordinator()->leaseCount(), 2);
    first->release(true);
    // A repeated release of the same lease is ignored, so the count falls by one and the handler
    // stays enabled until the last lease goes.
    first->release(true);
    EXPECT_EQ(channel->coordinator()->leaseCount(), 1);
    EXPECT_EQ(handler->disables.load(), 0);
    second->release(true);
    EXPECT_EQ(channel->coordinator()->leaseCount(), 0);
    EXPECT_EQ(handler->disables.load(), 1);

    // Without a handler, or switched off, no lease can be had.
    auto bare = Bindings::acquireChannelLease(std::make_shared<FileTransChannelService>(nullptr, true));
    // The missing handler is reported by message; the switched-off service below is reported as
    // unsupported.
    EXPECT_EQ(errorOf(bare).message(), "file-trans channel handler unavailable");
    auto off = Bindings::acquireChannelLease(std::make_shared<FileTransChannelService>(handler, false));
    EXPECT_EQ(errorOf(off).kind(), QZBLEError::Kind::unsupported);
}

TEST(SessionChannelBindingsTests, RegistryKeepsEveryServiceInOrder) {
    QZSessionFileTransferRegistry registry;
    // Each service gets an already finished inbound stream, so it receives no data during the
    // test.
    auto make = [] {
        auto [stream, feed] = async::AsyncStream<Bytes>::makeStream();
        feed.finish();
        return std::make_shared<FileTransferService>(
            ConnectionToken(UUID::random(), QZBLESessionID{"S"}, 0), nullptr, std::move(stream),
            SessionFeatureConfiguration{}, [](const ConnectionToken&) { return true; }, 5.0, 0.02,
            FileTransferChecksumAlgorithm::xmodem);
    };
    auto a = make();
    auto b = make();
    registry.registerService(a);
    registry.registerService(b);
    // Registering the same service twice keeps both entries, in insertion order.
    registry.registerService(a);
    EXPECT_EQ(registry.storedServices(), (std::vector<std::shared_ptr<FileTransferService>>{a, b, a}));
}

TEST(SessionChannelBindingsTests, PaymentTransportTakesOnlyControlRequests) {
    struct Case {
        const char* name;
        Bytes frame;
        std::optional<QZPayCodeControlOperation> operation;
    };
    // Going by the case names, only connect, close and read in an exact seven-byte frame become
    // requests. The close case shows that the second byte is not checked, and frames with another
    // header, command, operation or length are refused.
    const Case cases[] = {
        {"connect", hexFrame("EA 00 04 00 23 01 00"), QZPayCodeControlOperation::connect},
        {"close, any high length byte", hexFrame("EA 7F 04 00 23 02 55"), QZPayCodeControlOperation::close},
        {"read", hexFrame("EA 00 04 00 23 04 00"), QZPayCodeControlOperation::read},
        {"operation 3", hexFrame("EA 00 04 00 23 03 00"), std::nullopt},
        {"six bytes", hexFrame("EA 00 04 00 23 01"), std::nullopt},
        {"eight bytes", hexFrame("EA 00 04 00 23 01 00 00"), std::nullopt},
        {"other command", hexFrame("EA 00 04 00 24 01 00"), std::nullopt},
        {"standard header", hexFrame("AB 00 04 00 23 01 00"), std::nullopt},
        {"file-trans block", hexFrame("A0 00 04 00 23 01 00"), std::nullopt},
    };
    for (const auto& c : cases) {
        auto [requests, feed] = async::AsyncStream<QZPayCodeControlRequest>::makeStream();
        // Every collaborator is null except the request feed; handleInbound returns whether the
        // frame became a request.
        QZPaymentTransportCoordinator payment(nullptr, nullptr, nullptr, nullptr, feed);
        EXPECT_EQ(payment.handleInbound(c.frame), c.operation.has_value()) << c.name;
        // After disconnect even a valid connect frame is refused and the request stream ends, so
        // at most one request can be read.
        payment.handleSessionDisconnected();
        EXPECT_FALSE(payment.handleInbound(hexFrame("EA 00 04 00 23 01 00"))) << c.name;
        auto first = requests.next();
        EXPECT_EQ(first.has_value(), c.operation.has_value()) << c.name;
        if (first) {
            EXPECT_EQ(first->operation, *c.operation);
            // The request carries a 36-character token.
            EXPECT_EQ(first->token.size(), 36u);
            EXPECT_FALSE(requests.next().has_value());  // the stream ended with the session
        }
    }
}

}  // namespace
}  // namespace qzble
