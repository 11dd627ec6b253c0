// The payment transport on its own: control requests and answers, routes, file delivery, sends.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

#include "channels/payment/PaymentTestDoubles.hpp"
#include "common/HexFrames.hpp"
#include "common/RecordingLogger.hpp"
#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/channels/filetrans/FileTransChannelLease.hpp"
#include "qzble/channels/payment/QZFileTransRouteRegistration.hpp"
#include "qzble/channels/payment/QZFileTransService.hpp"
#include "qzble/channels/payment/QZFileTransSessionLease.hpp"
#include "qzble/channels/payment/QZPaymentTransportCoordinator.hpp"
#include "qzble/channels/payment/QZPaymentTransportError.hpp"
#include "qzble/support/UUID.hpp"
#include "sim/WearablePayment.hpp"

namespace qzble {
namespace {

using paymenttest::eventually;
using paymenttest::Gate;
using paymenttest::RecordingExecutor;
using sim::PaymentFrames;
using testing::hexFrame;
using Code = QZPaymentTransportError::Code;
using Field = QZFileTransRouteSelectorField;
using Operation = QZPayCodeControlOperation;
using Result = QZPayCodeControlResult;

// Runs f and returns the code of a QZPaymentTransportError it throws, or nullopt if f returns. Any
// other exception passes through and fails the test.
template <class F>
std::optional<Code> paymentErrorOf(F&& f) {
    try {
        f();
    } catch (const QZPaymentTransportError& error) {
        return error.code();
    }
    return std::nullopt;
}

// Same as paymentErrorOf for QZBLEError, returning the whole error so tests can compare its kind
// or the error itself.
template <class F>
std::optional<QZBLEError> bleErrorOf(F&& f) {
    try {
        f();
    } catch (const QZBLEError& error) {
        return error;
    }
    return std::nullopt;
}

// all defaults to true. Cases pass false for the routes the tests call "any".
QZFileTransRoute route(std::string id, std::set<QZFileTransRouteSelector> selectors, bool all = true) {
    return QZFileTransRoute(std::move(id), std::move(selectors), all);
}
QZFileTransRouteSelector name(std::string value) {
    return {Field::name, std::move(value)};
}
QZFileTransRouteSelector description(std::string value) {
    return {Field::description, std::move(value)};
}

/// The frames of one whole file pushed by the device: header, then one block of one packet.
std::vector<Bytes> fileFrames(const std::string& fileName, const std::string& fileDescription,
                              const Bytes& payload) {
    // Type 3, which the delivery test expects. The payload fits in one packet because the
    // first-packet size is its full length.
    return {PaymentFrames::header(PaymentFrames::metadata(3, fileName, fileDescription, payload)),
            PaymentFrames::blockPackets(0, payload, payload.size(), 1).at(0)};
}

// Fixture: a coordinator wired to a recording executor and a send function that records each
// request and throws sendFailure when set. A channel check counts its calls and throws
// disconnectedDuringCommand once channelEnded is set. An operation watcher counts each operation
// and runs it inline.
class PaymentTransport : public ::testing::Test {
  protected:
    PaymentTransport() {
        // The buffer keeps only the newest kControlRequestBufferLimit requests; the drop tests
        // exercise this with 17 requests against 16 places.
        auto [stream, feed] = async::AsyncStream<QZPayCodeControlRequest>::makeStream(
            async::BufferingPolicy::newest(QZPaymentTransportCoordinator::kControlRequestBufferLimit));
        requests.emplace(std::move(stream));
        coordinator = std::make_shared<QZPaymentTransportCoordinator>(
            executor,
            [this](const QZFileTransSendRequest& request) {
                std::lock_guard lock(mutex);
                sent.push_back(request);
                if (sendFailure) throw *sendFailure;
            },
            [this] {
                ++ensureCalls;
                if (channelEnded) throw QZBLEError::disconnectedDuringCommand();
            },
            [this](const std::function<void()>& operation) {
                ++watchedOperations;
                operation();
            },
            feed, logger);
    }
    // Ends the session when each test ends, which ends the request stream and cancels deliveries
    // still running, as the disconnect tests show.
    ~PaymentTransport() override { coordinator->handleSessionDisconnected(); }

    // Feeds one control frame, expects it to be taken, and returns the request it produced.
    // value() throws if the stream ended instead.
    QZPayCodeControlRequest nextRequest(std::uint8_t operation) {
        EXPECT_TRUE(coordinator->handleInbound(PaymentFrames::controlRequest(operation)));
        return requests->next().value();
    }

    /// Feeds every frame; true when the transport took them all.
    bool feed(const std::vector<Bytes>& frames) {
        bool all = true;
        // handleInbound is called before the && with all, so every frame is fed even after one was
        // refused.
        for (const auto& frame : frames) all = coordinator->handleInbound(frame) && all;
        return all;
    }

    std::shared_ptr<RecordingExecutor> executor = std::make_shared<RecordingExecutor>();
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::optional<async::AsyncStream<QZPayCodeControlRequest>> requests;
    std::shared_ptr<QZPaymentTransportCoordinator> coordinator;
    std::mutex mutex;
    std::vector<QZFileTransSendRequest> sent;
    std::optional<QZBLEError> sendFailure;
    std::atomic<int> ensureCalls{0};
    std::atomic<int> watchedOperations{0};
    std::atomic<bool> channelEnded{false};
};

// ---- control requests ----

TEST_F(PaymentTransport, ControlFramesAreTakenOnlyInTheirExactForm) {
    // Only operations 01, 02 and 04 in the seven-byte form are taken. An extra byte, a changed
    // byte 2 or 3 (counting from 0), or operation 00, 03 or 05 is refused.
    const std::pair<const char*, bool> frames[] = {
        {"EA 7F 04 00 23 04 55", true},     {"EA 00 04 00 23 01 00", true},  {"EA 00 04 00 23 02 00", true},
        {"EA 00 04 00 23 03 00", false},    {"EA 00 04 00 23 00 00", false}, {"EA 00 04 00 23 05 00", false},
        {"EA 00 04 00 23 01 00 00", false}, {"EA 00 04 01 23 01 00", false}, {"EA 00 05 00 23 01 00", false},
    };
    for (const auto& [hex, taken] : frames)
        EXPECT_EQ(coordinator->handleInbound(hexFrame(hex)), taken) << hex;
    // The first frame, operation 04, becomes the first request in the stream.
    const auto first = requests->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->operation, Operation::read);  // bytes 1 and 6 are not examined
}

// Eight requests give eight distinct tokens. Each parses as a UUID and prints back unchanged, so
// it is upper case. Each carries version 4 in the high nibble of byte 6 and the variant bits 10 at
// the top of byte 8.
TEST_F(PaymentTransport, TokensAreFreshVersion4UUIDsInUpperCase) {
    std::set<std::string> tokens;
    for (int i = 0; i < 8; ++i) {
        const auto request = nextRequest(0x01);
        const auto parsed = UUID::fromString(request.token);
        ASSERT_TRUE(parsed) << request.token;
        EXPECT_EQ(parsed->uuidString(), request.token);  // upper case
        EXPECT_EQ(parsed->bytes()[6] >> 4, 4);
        EXPECT_EQ(parsed->bytes()[8] & 0xC0, 0x80);
        tokens.insert(request.token);
    }
    EXPECT_EQ(tokens.size(), 8u);
}

// Answers are plain writes, not packetized, that wait for no response, with a timeout of 5.0. Each
// token allows one answer only.
TEST_F(PaymentTransport, AnswersWriteTheReplyOnceAndOnlyForTheirOwnOperation) {
    const auto connect = nextRequest(0x01);
    const auto read = nextRequest(0x04);
    coordinator->respond(connect, Result::success);
    coordinator->respond(read, Result::failure);
    EXPECT_EQ(executor->frames(),
              (std::vector<Bytes>{hexFrame("EA 00 04 00 23 01 01"), hexFrame("EA 00 04 00 23 04 FF")}));
    for (const auto& command : executor->commands()) {
        EXPECT_FALSE(command.requiresPacketizing);
        EXPECT_FALSE(command.expectsResponse);
        EXPECT_FALSE(command.expectedResponseHeader);
        EXPECT_FALSE(command.expectedResponseCommand);
        EXPECT_EQ(command.timeout, 5.0);
    }
    EXPECT_EQ(paymentErrorOf([&] { coordinator->respond(connect, Result::success); }), Code::invalidToken);

    // A token answered as another operation, or as a file, is consumed all the same.
    auto close = nextRequest(0x02);
    // A copy of the close request relabelled as connect. Answering it fails but uses up the token,
    // so the real close answer after it fails too.
    auto forged = close;
    forged.operation = Operation::connect;
    EXPECT_EQ(paymentErrorOf([&] { coordinator->respond(forged, Result::success); }), Code::invalidToken);
    EXPECT_EQ(paymentErrorOf([&] { coordinator->respond(close, Result::success); }), Code::invalidToken);
    // A control token given to respondToFileWrite fails and is used up the same way.
    const auto another = nextRequest(0x02);
    EXPECT_EQ(paymentErrorOf([&] { coordinator->respondToFileWrite(another.token, Result::success); }),
              Code::invalidToken);
    EXPECT_EQ(paymentErrorOf([&] { coordinator->respond(another, Result::success); }), Code::invalidToken);
    // A string that was never issued is refused the same way.
    EXPECT_EQ(paymentErrorOf([&] {
                  coordinator->respond({Operation::read, "not a token"}, Result::success);
              }),
              Code::invalidToken);
    // Only the first two answers reached the executor; no refused answer was written.
    EXPECT_EQ(executor->frames().size(), 2u);
}

// When the reply write fails, the caller gets the executor's error, yet the token is spent, so a
// retry gets invalidToken.
TEST_F(PaymentTransport, AFailedReplyWriteIsTheCallersAndUsesTheToken) {
    const auto request = nextRequest(0x01);
    executor->setFailing(true);
    EXPECT_EQ(bleErrorOf([&] { coordinator->respond(request, Result::success); })->kind(),
              QZBLEError::Kind::writeFailedMessage);
    executor->setFailing(false);
    EXPECT_EQ(paymentErrorOf([&] { coordinator->respond(request, Result::success); }), Code::invalidToken);
}

TEST_F(PaymentTransport, AnUnreadBufferKeepsTheNewest16AndForgetsTheTokenItDrops) {
    for (int i = 0; i < 17; ++i) EXPECT_TRUE(coordinator->handleInbound(PaymentFrames::controlRequest(0x01)));
    // The first request went out of the buffer with its token: 16 tokens wait, and they are
    // exactly those of the 16 requests still to be read.
    EXPECT_EQ(coordinator->pendingTokenCount(), 16u);
    std::vector<QZPayCodeControlRequest> buffered;
    coordinator->handleSessionDisconnected();  // ends the stream after the buffered requests
    while (auto request = requests->next()) buffered.push_back(*request);
    EXPECT_EQ(buffered.size(), 16u);
}

// After the drop, each of the 16 buffered requests can be answered, and no tokens remain. A stale
// token for the dropped request, or a lost one for a buffered request, would show here.
TEST_F(PaymentTransport, EveryBufferedRequestStaysAnswerableAfterADrop) {
    for (int i = 0; i < 17; ++i) coordinator->handleInbound(PaymentFrames::controlRequest(0x01));
    for (int i = 0; i < 16; ++i)
        EXPECT_NO_THROW(coordinator->respond(requests->next().value(), Result::success)) << i;
    EXPECT_EQ(coordinator->pendingTokenCount(), 0u);
}

// A second disconnect changes nothing. Afterwards control frames are not taken, and answers,
// registrations and sends all fail with disconnectedDuringCommand. Even the unknown token "x"
// fails that way, so the session check comes before the token check.
TEST_F(PaymentTransport, DisconnectEndsRequestsAndRefusesEverythingOnce) {
    const auto request = nextRequest(0x01);
    coordinator->handleSessionDisconnected();
    coordinator->handleSessionDisconnected();
    EXPECT_FALSE(requests->next());
    EXPECT_FALSE(coordinator->handleInbound(PaymentFrames::controlRequest(0x01)));
    EXPECT_EQ(bleErrorOf([&] { coordinator->respond(request, Result::success); })->kind(),
              QZBLEError::Kind::disconnectedDuringCommand);
    EXPECT_EQ(bleErrorOf([&] { coordinator->respondToFileWrite("x", Result::success); })->kind(),
              QZBLEError::Kind::disconnectedDuringCommand);
    EXPECT_EQ(bleErrorOf([&] { coordinator->registerRoute(route("r", {name("a")}), nullptr); })->kind(),
              QZBLEError::Kind::disconnectedDuringCommand);
    EXPECT_EQ(bleErrorOf([&] {
                  coordinator->send({1, "a", "", {1}});
              })->kind(),
              QZBLEError::Kind::disconnectedDuringCommand);
}

// ---- routes ----

TEST_F(PaymentTransport, RouteConflictRules) {
    struct Case {
        const char* name;
        QZFileTransRoute first;
        QZFileTransRoute second;
        bool conflict;
    };
    // Between two "all" routes there is a conflict unless some field used by both has no value in
    // common. A route of the "any" kind conflicts only when it shares a selector, both field and
    // value. A second route with the same ID conflicts unless it is identical.
    const Case cases[] = {
        {"all: name values differ", route("1", {name("a"), description("x")}),
         route("2", {name("b"), description("x")}), false},
        {"all: no field on both sides", route("1", {name("a")}), route("2", {description("x")}), true},
        {"all: same name", route("1", {name("a")}), route("2", {name("a"), description("x")}), true},
        {"all: description tells apart", route("1", {name("a"), description("x")}),
         route("2", {name("a"), description("y")}), false},
        {"all: one shared value among several", route("1", {name("a"), name("b")}),
         route("2", {name("b"), name("c")}), true},
        {"any and all share a selector", route("1", {name("a")}, false),
         route("2", {name("a"), description("x")}), true},
        {"any: different names", route("1", {name("a")}, false), route("2", {name("b")}, false), false},
        {"any: name and description", route("1", {name("a")}, false), route("2", {description("x")}, false),
         false},
        {"any: same value, other field", route("1", {name("a")}, false),
         route("2", {description("a")}, false), false},
        {"same ID, other selectors", route("r", {name("a")}), route("r", {name("b")}), true},
        {"same ID, other choice", route("r", {name("a")}), route("r", {name("a")}, false), true},
    };
    // Each case starts with no routes. The first route registers. The second is either refused
    // with conflictingRoute, leaving one route, or added. Both IDs are then unregistered.
    for (const auto& c : cases) {
        auto first = coordinator->registerRoute(c.first, [](const QZReceivedFile&) {});
        const auto error = paymentErrorOf([&] { coordinator->registerRoute(c.second, nullptr); });
        EXPECT_EQ(error, c.conflict ? std::optional(Code::conflictingRoute) : std::nullopt) << c.name;
        EXPECT_EQ(coordinator->routeCount(), c.conflict ? 1u : 2u) << c.name;
        coordinator->unregisterRoute(c.first.id);
        coordinator->unregisterRoute(c.second.id);
    }
}

// An empty ID or an empty selector set gives emptyRoute. Once the channel has ended, the channel
// error wins even for an empty route, so the channel check runs first.
TEST_F(PaymentTransport, RegistrationChecksTheChannelThenTheRoute) {
    EXPECT_EQ(paymentErrorOf([&] { coordinator->registerRoute(route("", {name("a")}), nullptr); }),
              Code::emptyRoute);
    EXPECT_EQ(paymentErrorOf([&] { coordinator->registerRoute(route("r", {}), nullptr); }), Code::emptyRoute);
    channelEnded = true;
    EXPECT_EQ(bleErrorOf([&] { coordinator->registerRoute(route("", {}), nullptr); })->kind(),
              QZBLEError::Kind::disconnectedDuringCommand);
    EXPECT_EQ(coordinator->routeCount(), 0u);
}

// Registering an identical route again returns the existing registration and keeps the first
// handler; the second handler never runs.
TEST_F(PaymentTransport, TheSameRouteTwiceKeepsItsFirstRegistrationAndHandler) {
    std::atomic<int> firstCalls{0};
    std::atomic<int> secondCalls{0};
    auto first =
        coordinator->registerRoute(route("r", {name("a")}), [&](const QZReceivedFile&) { ++firstCalls; });
    auto second =
        coordinator->registerRoute(route("r", {name("a")}), [&](const QZReceivedFile&) { ++secondCalls; });
    EXPECT_EQ(first, second);
    EXPECT_TRUE(feed(fileFrames("a", "", {1, 2})));
    ASSERT_TRUE(eventually([&] { return firstCalls == 1; }));
    EXPECT_EQ(secondCalls, 0);
}

// ---- inbound files ----

TEST_F(PaymentTransport, FileFramesAreTakenOnlyWhileARouteOrAFileNeedsThem) {
    // With no route and no file in progress, the header is not taken and nothing is written. Any
    // route, even one this file will not match, makes the transport take file frames.
    const auto frames = fileFrames("a", "", {1, 2, 3});
    EXPECT_FALSE(coordinator->handleInbound(frames[0]));
    EXPECT_TRUE(executor->frames().empty());

    auto registration = coordinator->registerRoute(route("r", {name("zzz")}), [](const QZReceivedFile&) {});
    EXPECT_TRUE(coordinator->handleInbound(frames[0]));
    EXPECT_FALSE(coordinator->handleInbound(hexFrame("B1 00 00 00")));  // not a device file frame
    // The file already started keeps its claim after the route goes, and its last packet completes
    // it. The same packet again is not taken, because the file is done and no route remains.
    registration->close();
    // The file in progress still takes its frames with no route left; then nothing is taken.
    EXPECT_TRUE(coordinator->handleInbound(frames[1]));
    EXPECT_FALSE(coordinator->handleInbound(frames[1]));
    // Only the header acceptance and the end-of-file answer are written. The file named "a"
    // matched no route, so there is no file-write reply.
    EXPECT_EQ(executor->frames(), (std::vector<Bytes>{hexFrame("B0 00 00 00"), hexFrame("B1 FF FF 03")}));
}

// The matching route's handler gets the type, the payload and a UUID delivery token, and answers
// the file write from inside. The reply with operation 03 follows the two acknowledgements. The
// token is dropped once the handler returns.
TEST_F(PaymentTransport, AFileGoesToItsOneRouteWhichAnswersItBeforeReturning) {
    Gate answered;
    std::optional<QZReceivedFile> received;
    auto registration = coordinator->registerRoute(
        route("r", {name("pay"), description("qr")}), [&](const QZReceivedFile& file) {
            received = file;
            coordinator->respondToFileWrite(file.deliveryToken, Result::success);
            answered.open();
        });
    EXPECT_TRUE(feed(fileFrames("pay", "qr", {9, 8, 7})));
    answered.wait();
    // The gate opens before the handler returns, so the token's removal is polled rather than
    // checked at once.
    ASSERT_TRUE(eventually([&] { return coordinator->pendingTokenCount() == 0; }));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->type, 3);
    EXPECT_EQ(received->payload, (Bytes{9, 8, 7}));
    EXPECT_TRUE(UUID::fromString(received->deliveryToken));
    EXPECT_EQ(executor->frames(), (std::vector<Bytes>{hexFrame("B0 00 00 00"), hexFrame("B1 FF FF 03"),
                                                      hexFrame("EA 00 04 00 23 03 01")}));
    // After the handler returned the token is gone.
    EXPECT_EQ(
        paymentErrorOf([&] { coordinator->respondToFileWrite(received->deliveryToken, Result::success); }),
        Code::invalidToken);
}

// Two "any" routes, one by name "a" and one by description "x". A file is delivered only when
// exactly one route matches, and matching is exact: no case folding, no trimming.
TEST_F(PaymentTransport, AFileMatchingNoRouteOrTwoIsDroppedWithoutItsPayloadInTheLog) {
    std::atomic<int> calls{0};
    const auto count = [&](const QZReceivedFile&) { ++calls; };
    auto byName = coordinator->registerRoute(route("n", {name("a")}, false), count);
    auto byDescription = coordinator->registerRoute(route("d", {description("x")}, false), count);
    const Bytes secret{0x53, 0x45, 0x43, 0x52, 0x45, 0x54};  // "SECRET"
    struct Case {
        const char* name;
        std::string fileName;
        std::string fileDescription;
        int delivered;
    };
    const Case cases[] = {
        {"matches both", "a", "x", 0},   {"matches none", "b", "y", 0}, {"other case", "A", "", 0},
        {"trailing blank", "a ", "", 0}, {"matches one", "a", "", 1},
    };
    for (const auto& c : cases) {
        // calls is read before each file so each case counts only its own delivery.
        const int before = calls;
        EXPECT_TRUE(feed(fileFrames(c.fileName, c.fileDescription, secret))) << c.name;
        // Waits until the delivery or drop has let go of its token.
        ASSERT_TRUE(eventually([&] { return coordinator->pendingTokenCount() == 0; })) << c.name;
        EXPECT_EQ(calls - before, c.delivered) << c.name;
    }
    // Four of the five files are dropped, and exactly four warning lines are expected in all.
    std::size_t warnings = 0;
    for (const auto& line : logger->lines()) {
        EXPECT_EQ(line.message.find("SECRET"), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("53 45 43"), std::string::npos) << line.message;
        if (line.level == QZBLELogLevel::warning) ++warnings;
    }
    EXPECT_EQ(warnings, 4u);
}

// The last packet is still reported as taken when its acknowledgement write fails, but the
// completed file is not delivered and no token is left.
TEST_F(PaymentTransport, AFailedAcknowledgementWriteDropsTheFileItCompleted) {
    std::atomic<int> calls{0};
    auto registration =
        coordinator->registerRoute(route("r", {name("a")}), [&](const QZReceivedFile&) { ++calls; });
    const auto frames = fileFrames("a", "", {1});
    EXPECT_TRUE(coordinator->handleInbound(frames[0]));
    executor->setFailing(true);
    EXPECT_TRUE(coordinator->handleInbound(frames[1]));
    executor->setFailing(false);
    EXPECT_EQ(coordinator->pendingTokenCount(), 0u);
    EXPECT_EQ(calls, 0);
}

// The session ends while the end-of-file answer is being written; the file that answer completes
// must not reach the route.
TEST_F(PaymentTransport, ASessionThatEndsWhileTheLastAcknowledgementIsWrittenGetsNoDelivery) {
    std::atomic<int> calls{0};
    auto registration =
        coordinator->registerRoute(route("r", {name("a")}), [&](const QZReceivedFile&) { ++calls; });
    // The hook runs inside execute before the write is recorded, so the disconnect lands
    // mid-write.
    executor->onExecute([this](const BLECommand& command) {
        if (command.data == hexFrame("B1 FF FF 03")) coordinator->handleSessionDisconnected();
    });
    EXPECT_TRUE(feed(fileFrames("a", "", {1})));
    EXPECT_EQ(coordinator->pendingTokenCount(), 0u);
    EXPECT_EQ(calls, 0);
}

// The handler spins until its task is cancelled. Closing the registration, twice with the second
// doing nothing, must cancel it, remove the route and forget the delivery token.
TEST_F(PaymentTransport, ClosingARouteCancelsItsDeliveriesAndForgetsTheirTokens) {
    Gate started;
    std::atomic<bool> sawCancellation{false};
    std::string token;
    auto registration = coordinator->registerRoute(route("r", {name("a")}), [&](const QZReceivedFile& file) {
        token = file.deliveryToken;
        started.open();
        while (!async::isCancelled()) std::this_thread::yield();
        sawCancellation = true;
    });
    EXPECT_TRUE(feed(fileFrames("a", "", {1})));
    started.wait();
    registration->close();
    registration->close();
    ASSERT_TRUE(eventually([&] { return sawCancellation.load(); }));
    EXPECT_EQ(coordinator->routeCount(), 0u);
    EXPECT_EQ(paymentErrorOf([&] { coordinator->respondToFileWrite(token, Result::success); }),
              Code::invalidToken);
}

// While the first file's handler is blocked, the header of a second file starts a new file in
// progress. Disconnecting must cancel the handler, drop that file and remove every route.
TEST_F(PaymentTransport, DisconnectCancelsDeliveriesAndDropsTheFileInProgress) {
    Gate started;
    std::atomic<bool> sawCancellation{false};
    auto registration = coordinator->registerRoute(route("r", {name("a")}), [&](const QZReceivedFile&) {
        started.open();
        while (!async::isCancelled()) std::this_thread::yield();
        sawCancellation = true;
    });
    EXPECT_TRUE(feed(fileFrames("a", "", {1})));
    started.wait();
    // Only the header of the two-byte file is fed, so that file stays in progress.
    EXPECT_TRUE(coordinator->handleInbound(fileFrames("a", "", {1, 2})[0]));
    EXPECT_TRUE(coordinator->isReceivingFile());
    coordinator->handleSessionDisconnected();
    ASSERT_TRUE(eventually([&] { return sawCancellation.load(); }));
    EXPECT_FALSE(coordinator->isReceivingFile());
    EXPECT_EQ(coordinator->routeCount(), 0u);
    registration->close();  // after the end: changes nothing
}

// ---- sending ----

TEST_F(PaymentTransport, SendValidatesTheMetadata) {
    struct Case {
        const char* name;
        QZFileTransSendRequest request;
        bool valid;
    };
    // Limits: a name of 1 to 255 bytes, a description of at most 255 bytes, and at least one
    // payload byte. The type byte is not restricted, so 0xEE passes.
    const Case cases[] = {
        {"name of 255 bytes", {1, std::string(255, 'n'), "", {1}}, true},
        {"description of 255 bytes, any type", {0xEE, "n", std::string(255, 'd'), {1}}, true},
        {"name of 256 bytes", {1, std::string(256, 'n'), "", {1}}, false},
        {"empty name", {1, "", "", {1}}, false},
        {"description of 256 bytes", {1, "n", std::string(256, 'd'), {1}}, false},
        {"empty payload", {1, "n", "", {}}, false},
    };
    for (const auto& c : cases) {
        // Every invalid request throws the same protocolInvalidMessage error.
        const auto error = bleErrorOf([&] { coordinator->send(c.request); });
        if (c.valid) {
            EXPECT_FALSE(error) << c.name;
        } else {
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(*error, QZBLEError::protocolInvalidMessage("invalid FileTrans metadata")) << c.name;
        }
    }
    // Only the two valid requests reach the send function and the operation watcher, which gives
    // 2×2 + 4×1 = 8 channel checks below.
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(watchedOperations, 2);
    EXPECT_EQ(ensureCalls, 2 * 2 + 4);  // twice per send that ran, once per refused one
}

// The send function's error comes back equal to what it threw. Once the channel has ended, the
// send fails before the send function is called, so only the first request was recorded.
TEST_F(PaymentTransport, SendPassesFailuresOnUnchanged) {
    sendFailure = QZBLEError::vendorFailedMessage("payment file transfer failed");
    EXPECT_EQ(bleErrorOf([&] { coordinator->send({1, "n", "", {1}}); }), sendFailure);
    sendFailure.reset();
    channelEnded = true;
    EXPECT_EQ(bleErrorOf([&] {
                  coordinator->send({1, "n", "", {1}});
              })->kind(),
              QZBLEError::Kind::disconnectedDuringCommand);
    EXPECT_EQ(sent.size(), 1u);
}

// ---- the service's handles ----

TEST_F(PaymentTransport, ASessionLeaseReleasesTheChannelOnceAndRegistrationsCloseOnce) {
    // releases counts lease releases; lastDisable keeps the flag passed to the last one.
    std::atomic<int> releases{0};
    std::atomic<bool> lastDisable{false};
    bool refuse = false;
    // The service takes the coordinator and a factory for the channel lease. The factory throws
    // unsupported while refuse is set.
    QZFileTransService service(coordinator, [&] {
        if (refuse) throw QZBLEError::unsupported();
        return std::make_shared<FileTransChannelLease>([&](bool disable) {
            ++releases;
            lastDisable = disable;
        });
    });
    auto lease = service.acquireSessionLease();
    // Only the first close releases the channel, with disable true; the second close, with false,
    // is ignored.
    lease->close(true);
    lease->close(false);
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(lastDisable);
    refuse = true;
    // A refused lease reaches the caller as the factory's own error.
    EXPECT_EQ(bleErrorOf([&] { service.acquireSessionLease(); }), QZBLEError::unsupported());

    auto registration = service.registerInboundRoute(route("r", {name("a")}), [](const QZReceivedFile&) {});
    std::vector<std::thread> closers;
    // Four threads close the same registration at once. An exception escaping any of them would
    // terminate the process. The registration ends closed with its route gone.
    for (int i = 0; i < 4; ++i) closers.emplace_back([registration] { registration->close(); });
    for (auto& closer : closers) closer.join();
    EXPECT_TRUE(registration->isClosed());
    EXPECT_EQ(coordinator->routeCount(), 0u);
    // The same ID can be registered again after the close.
    EXPECT_NE(service.registerInboundRoute(route("r", {name("b")}), [](const QZReceivedFile&) {}),
              registration);
}

}  // namespace
}  // namespace qzble
