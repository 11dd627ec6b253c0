// The handshake runner and its action performer on a scripted executor and a hand-fed frame
// stream, on the manual clock: log lines, the failure -> error mapping, the time-out, the drain.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "common/RecordingLogger.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/model/ConnectionToken.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/session/ConnectionHandshakeRunner.hpp"
#include "qzble/session/DeviceInfoService.hpp"
#include "qzble/support/Hex.hpp"
#include "session/SessionTestSupport.hpp"

namespace qzble {
namespace {

using namespace std::chrono_literals;
using sessiontest::ScriptedExecutor;
using testing::hexFrame;
using Action = ConnectionHandshakeAction;
using Failure = ConnectionHandshakeFailure;
using Line = test::RecordingLogger::Line;

// The device answers these tests feed, written in hex; the log lines the tests expect pin down
// what each one decodes to.
const char* const kCapsClassic = "AB 00 08 FF 20 80 01 00 20 01 00";
const char* const kCapsClassicBt = "AB 00 08 FF 20 80 01 02 20 01 00";
const char* const kAccepted = "AB 00 04 FF E0 80 00";
const char* const kFirmware = "AB 00 11 FF 92 80 01 05 21 00 00 04 00 00 00 02 0E 40 21 01";
// The first test checks that this user ID never appears in any logged message.
const char* const kUserID = "user-4242";

struct RunnerTest : ::testing::Test {
    // Each call makes a new frame stream and points frames at its producer, so feed and
    // frames.yield reach the most recently made runner. The bound callback returns the bound
    // field. The response callback appends every response the runner reports to seen under
    // seenMutex.
    std::unique_ptr<ConnectionHandshakeRunner> makeRunner(
        std::optional<QZBLEConnectionLogContext> context = std::nullopt,
        QZConnectionPurpose purpose = QZConnectionPurpose::firstConnect) {
        auto [stream, producer] = async::AsyncStream<Bytes>::makeStream();
        frames = producer;
        const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
        QZBLEDeviceInfo info;
        info.name = "QZ Watch";
        service = std::make_shared<DeviceInfoService>(info, executor, DeviceInfoResponseParser{}, builder,
                                                      DeviceInitializationSequence(builder), "dev", nullptr);
        return std::make_unique<ConnectionHandshakeRunner>(
            executor, std::move(stream), service, builder, UserInfoCommandBuilder{}, logger, purpose,
            std::move(context), QZPairingPolicy{true, 0, "Phone", kUserID}, "dev",
            [this](const std::string&) { return bound; },
            [this](const DeviceInfoResponse& response) {
                std::lock_guard lock(seenMutex);
                seen.push_back(response);
            });
    }

    // Frames can be fed before start, because the stream holds them until the runner reads them.
    void feed(std::initializer_list<const char*> hexFrames) {
        for (const char* frame : hexFrames) frames.yield(hexFrame(frame));
    }

    /// Runs the handshake on a task.
    async::Task<void> start(ConnectionHandshakeRunner& runner, double timeout = 15.0) {
        // The task captures the runner by reference, so the runner must outlive the task.
        return async::Task<void>([&runner, timeout] { runner.run(timeout); });
    }

    // value() rethrows the task's exception. Only a QZBLEError is turned into a result; any other
    // exception, such as a cancellation, propagates.
    std::optional<QZBLEError> errorOf(const async::Task<void>& task) {
        try {
            task.value();
        } catch (const QZBLEError& error) {
            return error;
        }
        return std::nullopt;
    }

    /// The info lines and above, as "level message".
    std::vector<std::string> lines(QZBLELogLevel atLeast = QZBLELogLevel::info) const {
        // Also checks that every recorded line, whatever its level, carries the
        // ConnectionHandshake tag.
        std::vector<std::string> out;
        for (const auto& line : logger->lines()) {
            EXPECT_EQ(line.tag, std::string("ConnectionHandshake"));
            if (line.level >= atLeast) out.push_back(std::string(toString(line.level)) + " " + line.message);
        }
        return out;
    }

    async::ManualClockScope clock;
    std::shared_ptr<ScriptedExecutor> executor = std::make_shared<ScriptedExecutor>();
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<DeviceInfoService> service;
    async::AsyncStream<Bytes>::Continuation frames;
    // Every test here leaves it false.
    bool bound = false;
    std::mutex seenMutex;
    std::vector<DeviceInfoResponse> seen;
};

TEST_F(RunnerTest, ClassicHandshakeLogsEveryStepAndReturnsAfterTheDrain) {
    auto runner = makeRunner();
    feed({kCapsClassicBt, kAccepted, kFirmware});
    auto task = start(*runner);
    // The time-out and the drain are the only wake-ups: once both are parked the state is ready.
    ASSERT_TRUE(clock->waitForPending(2));
    EXPECT_FALSE(task.isFinished());
    // The drain lasts 30 ms: at 29 ms the run is still pending, and one more millisecond ends it.
    clock->advance(29ms);
    EXPECT_FALSE(task.isFinished());
    clock->advance(1ms);
    task.value();

    // The state lines show the order of the run: capabilities, then the connection result, then
    // device info, then ready. With kCapsClassicBt, an EAE3 status write is sent before the FFE0
    // request.
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "info handshake.start purpose=firstConnect timeoutMs=15000",
                  "info handshake state=waitingForCapabilities actions=sendFF20",
                  "info handshake TX FF20 phone system; must be first command after notify",
                  "info handshake RX FF20 capabilities platform=0x01 chipType=0x01 connectFlag1=0x02 "
                  "functionFlag1=0x20 deviceType=0x01 otaMode=0x00 requiresPairing=false dualMode=false "
                  "classicBt=true",
                  "info handshake state=waitingForConnectionResult actions=sendEAE3,sendFFE0",
                  "info handshake TX EAE3 audio bluetooth pairing status isPaired=false",
                  "info handshake TX FFE0 connect request status=0 userIDPresent=true",
                  "info handshake RX FFE0 connect result=accepted",
                  "info handshake state=waitingForDeviceInfo actions=requestFF92",
                  "info handshake TX FF92 request device info",
                  "info handshake RX FF92 device info version=1.05 deviceType=33 major=1 minor=5",
                  "info handshake state=ready actions=ready",
                  "info handshake.ready purpose=firstConnect source=FF92",
              }));
    EXPECT_TRUE(
        logger->contains("handshake TX raw cmd=0x20 header=0xAB len=8 bytes=AB 00 05 FF 20 80 02 01 "
                         "expectsResp=false"));
    EXPECT_TRUE(logger->contains("handshake RX raw=AB 00 08 FF 20 80 01 02 20 01 00"));
    // The connection frames go through the traffic formatter like every other traffic line.
    EXPECT_TRUE(logger->contains("handshake RX raw=AB 00 04 FF E0 <redacted 2 bytes>"));
    // Writes, in order, none waiting for an answer.
    const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
    // Four writes: FF20, EAE3, the FFE0 request built from the pairing policy given in makeRunner,
    // and FF92. None expects a response, since the answers come back through the frame stream.
    const auto commands = executor->commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].data, hexFrame("AB 00 05 FF 20 80 02 01"));
    EXPECT_EQ(commands[1].data, hexFrame("EA 00 04 FF E3 01 00"));
    EXPECT_EQ(commands[2], builder.firstConnectionPairing(0, "Phone", kUserID));
    EXPECT_EQ(commands[3].data, hexFrame("AB 00 05 FF 92 80 01 01"));
    for (const auto& command : commands) EXPECT_FALSE(command.expectsResponse);
    EXPECT_EQ(runner->finalState(), ConnectionHandshakeState{ConnectionHandshakeState::Ready{}});
    // One reported response for each of the three frames fed.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(service->current().loadedSources.contains(QZDeviceInfoSource::ff92));
    // The connection request carries the user ID; no line may.
    for (const auto& line : logger->messages()) EXPECT_EQ(line.find(kUserID), std::string::npos) << line;
}

// When the device info arrives before the connection result, no FF92 request is sent and the run
// still reaches ready.
TEST_F(RunnerTest, DeviceInfoBeforeTheResultCompletesWithoutARequest) {
    auto runner = makeRunner();
    feed({kCapsClassic, kFirmware, kAccepted});
    auto task = start(*runner);
    ASSERT_TRUE(clock->waitForPending(2));
    clock->advance(30ms);
    task.value();
    const auto frames = executor->frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), hexFrame("AB 00 05 FF 92 80 01 01")), 0);
    EXPECT_TRUE(logger->contains("handshake state=ready actions=ready"));
}

// Handles an unknown frame, repeated answers and a battery frame. The unknown FF93 frame is logged
// as ignored and leaves the state unchanged. A repeated capabilities or accepted answer adds no
// write. Because the first capabilities frame is kCapsClassic, no EAE3 is sent even though
// kCapsClassicBt follows, which leaves three commands.
TEST_F(RunnerTest, FramesThatAreNoAnswerOrChangeNothingAreLoggedAndRecorded) {
    auto runner = makeRunner();
    feed({"AB 00 04 FF 93 80 00", kCapsClassic, kCapsClassicBt, "AB 00 05 FF 91 80 01 55", kAccepted,
          kAccepted, kFirmware});
    auto task = start(*runner);
    ASSERT_TRUE(clock->waitForPending(2));
    clock->advance(30ms);
    task.value();
    const auto all = lines(QZBLELogLevel::debug);
    // The raw line of the unknown frame must be followed directly by the ignore line and the
    // unchanged-state line.
    const auto at = std::find(all.begin(), all.end(), "debug handshake RX raw=AB 00 04 FF 93 80 00");
    ASSERT_NE(at, all.end());
    EXPECT_EQ(*(at + 1), "debug handshake RX ignored; parser returned nil");
    EXPECT_EQ(*(at + 2), "debug handshake state=waitingForCapabilities actions=none");
    EXPECT_TRUE(logger->contains("handshake RX battery percent=85"));
    EXPECT_EQ(service->current().batteryPercent, 85);
    EXPECT_EQ(executor->commands().size(), 3u) << "FF20, one FFE0, FF92: repeats bring no action";
}

TEST_F(RunnerTest, ContextLinesCarryTheConnectionFields) {
    const ConnectionToken token(*UUID::fromString("11111111-2222-3333-4444-555555555555"),
                                QZBLESessionID("S1"), 7);
    auto runner = makeRunner(
        QZBLEConnectionLogContext(token, "C4:11", QZConnectionPurpose::reconnect, clock->wallNow()));
    feed({kCapsClassic, kAccepted, kFirmware});
    auto task = start(*runner, 2.5);
    ASSERT_TRUE(clock->waitForPending(2));
    clock->advance(30ms);
    task.value();
    const std::string fields =
        " sessionID=S1 peripheralID=11111111-2222-3333-4444-555555555555 generation=7 mac=C4:11 "
        "purpose=reconnect "
        "elapsedMs=";
    EXPECT_TRUE(logger->contains("handshake.start" + fields + "0 timeoutMs=2500"));
    EXPECT_TRUE(logger->contains("handshake.ready" + fields + "0 source=FF92"));
}

// One failing run: the frames fed, the failure the runner must end in, and the expected error with
// its code name and number.
struct FailureCase {
    const char* name;
    std::vector<const char*> frames;
    Failure failure;
    QZBLEError error;
    const char* code;
    std::int64_t numeric;
};

// Lets gtest print a case by its name alone.
std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
    return os << c.name;
}

class RunnerFailure : public RunnerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunnerFailure, DeviceAnswersEndTheRunWithTheirError) {
    const auto& c = GetParam();
    auto runner = makeRunner();
    for (const char* frame : c.frames) frames.yield(hexFrame(frame));
    auto task = start(*runner);
    // These cases end only when the 15 s default time-out passes: no frames at all, a device that
    // waits for system pairing, or an FFE0 request with no answer. The connectionRequestTimedOut
    // case with two frames is ended by the device's own answer instead.
    if (c.failure == Failure::timedOut || c.failure == Failure::pairingRequired ||
        (c.failure == Failure::connectionRequestTimedOut && c.frames.size() == 1)) {
        ASSERT_TRUE(clock->waitForPending(1));
        ASSERT_TRUE(logger->waitForMessageContaining("handshake state="));
        // Everything fed has been handled once its line is there; then only the time-out is left.
        const std::string waiting = c.failure == Failure::timedOut ? "actions=sendFF20"
                                    : c.failure == Failure::pairingRequired
                                        ? "waitingForSystemPairing actions=none"
                                        : "actions=sendFFE0";
        ASSERT_TRUE(logger->waitForMessageContaining(waiting));
        clock->advance(15s);
    }
    const auto error = errorOf(task);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, c.error);
    EXPECT_EQ(toString(error->code()), c.code);
    EXPECT_EQ(error->numericCode(), c.numeric);
    EXPECT_EQ(runner->finalState(), ConnectionHandshakeState{ConnectionHandshakeState::Failed{c.failure}});
    // The failure line may be logged after the task's error becomes visible, so it is waited for
    // rather than checked at once.
    EXPECT_TRUE(logger->waitFor([&](const Line& line) {
        return line.level == QZBLELogLevel::error &&
               line.message ==
                   "handshake.failure purpose=firstConnect reason=" + std::string(toString(c.failure));
    }));
    // Nothing more is read once the run has failed.
    frames.yield(hexFrame(kFirmware));
    EXPECT_FALSE(service->current().loadedSources.contains(QZDeviceInfoSource::ff92));
}

// The time-out maps to ConnectTimeout 1202 and a missing system pairing to PairingRequired 1305;
// every other failure maps to DeviceRejected 1304. Both a device answer and a missing answer give
// connectionRequestTimedOut.
INSTANTIATE_TEST_SUITE_P(
    Failures, RunnerFailure,
    ::testing::Values(FailureCase{"noCapabilities",
                                  {},
                                  Failure::timedOut,
                                  QZBLEError::connectTimeoutMessage("connection handshake timed out"),
                                  "ConnectTimeout",
                                  1202},
                      FailureCase{"noSystemPairing",
                                  {"AB 00 08 FF 20 80 06 01 20 01 00"},
                                  Failure::pairingRequired,
                                  QZBLEError::pairingRequired(),
                                  "PairingRequired",
                                  1305},
                      FailureCase{"bondRefused",
                                  {"AB 00 08 FF 20 80 06 01 20 01 00", "AB 00 04 FF 21 80 01"},
                                  Failure::pairingFailed,
                                  QZBLEError::deviceRejectedMessage("pairing failed"),
                                  "DeviceRejected",
                                  1304},
                      FailureCase{"rejected",
                                  {kCapsClassic, "AB 00 04 FF E0 80 01"},
                                  Failure::connectionRequestRejected,
                                  QZBLEError::deviceRejectedMessage("connection request rejected"),
                                  "DeviceRejected",
                                  1304},
                      FailureCase{"resultTimedOut",
                                  {kCapsClassic, "AB 00 04 FF E0 80 02"},
                                  Failure::connectionRequestTimedOut,
                                  QZBLEError::deviceRejectedMessage("connection request timed out"),
                                  "DeviceRejected",
                                  1304},
                      FailureCase{"noResult",
                                  {kCapsClassic},
                                  Failure::connectionRequestTimedOut,
                                  QZBLEError::deviceRejectedMessage("connection request timed out"),
                                  "DeviceRejected",
                                  1304},
                      FailureCase{"notBound",
                                  {kCapsClassic, "AB 00 04 FF E0 80 03"},
                                  Failure::deviceUnbound,
                                  QZBLEError::deviceRejectedMessage("device unbound"),
                                  "DeviceRejected",
                                  1304},
                      FailureCase{"mismatch",
                                  {kCapsClassic, "AB 00 04 FF E0 80 04"},
                                  Failure::accountMismatch,
                                  QZBLEError::deviceRejectedMessage("account mismatch"),
                                  "DeviceRejected",
                                  1304}),
    [](const auto& info) { return std::string(info.param.name); });

// A time-out while the device info is awaited logs a warning and then the error failure line, and
// the run ends with the connect time-out error.
TEST_F(RunnerTest, TimeOutWhileWaitingForTheDeviceInfo) {
    auto runner = makeRunner();
    feed({kCapsClassic, kAccepted});
    auto task = start(*runner, 5.0);
    ASSERT_TRUE(logger->waitForMessageContaining("handshake TX FF92 request device info"));
    clock->advance(5s);
    EXPECT_EQ(errorOf(task), QZBLEError::connectTimeoutMessage("connection handshake timed out"));
    const auto all = lines(QZBLELogLevel::warning);
    EXPECT_EQ(all,
              (std::vector<std::string>{"warning handshake.timeout purpose=firstConnect",
                                        "error handshake.failure purpose=firstConnect reason=timedOut"}));
}

// A negative time-out fails the run without the clock moving, and the start line logs it as -3000
// ms.
TEST_F(RunnerTest, NegativeTimeOutFiresAtOnce) {
    auto runner = makeRunner();
    auto task = start(*runner, -3.0);
    EXPECT_EQ(errorOf(task), QZBLEError::connectTimeoutMessage("connection handshake timed out"));
    EXPECT_TRUE(logger->contains("handshake.start purpose=firstConnect timeoutMs=-3000"));
}

// An infinite time-out is logged as the largest 64-bit millisecond count, and the run still
// completes through the normal drain.
TEST_F(RunnerTest, AnEndlessTimeOutIsClampedNotOverflowed) {
    auto runner = makeRunner();
    feed({kCapsClassic, kAccepted, kFirmware});
    auto task = start(*runner, std::numeric_limits<double>::infinity());
    ASSERT_TRUE(clock->waitForPending(2));
    clock->advance(30ms);
    task.value();
    EXPECT_TRUE(logger->contains("handshake.start purpose=firstConnect timeoutMs=9223372036854775807"));
}

// A 10 ms time-out expires inside the 30 ms drain; the run logs the time-out but succeeds at once
// instead of failing.
TEST_F(RunnerTest, TimeOutDuringTheDrainSucceedsAtOnce) {
    auto runner = makeRunner();
    feed({kCapsClassic, kAccepted, kFirmware});
    auto task = start(*runner, 0.010);
    ASSERT_TRUE(clock->waitForPending(2));
    clock->advance(10ms);
    task.value();
    EXPECT_TRUE(logger->contains("handshake.timeout"));
}

// A stream that ends fails the run with disconnectedDuringCommand, and the failure line names the
// state reached: ready when all frames came first, and waitingForCapabilities when the stream of
// the second runner (made by makeRunner, which re-points frames) ends before any frame.
TEST_F(RunnerTest, FramesEndingBeforeTheDrainFail) {
    auto runner = makeRunner();
    feed({kCapsClassic, kAccepted, kFirmware});
    frames.finish();
    auto task = start(*runner);
    EXPECT_EQ(errorOf(task), QZBLEError::disconnectedDuringCommand());
    EXPECT_TRUE(logger->contains("handshake.failure purpose=firstConnect state=ready"));

    logger->clear();
    auto early = makeRunner();
    frames.finish();
    auto second = start(*early);
    EXPECT_EQ(errorOf(second), QZBLEError::disconnectedDuringCommand());
    EXPECT_EQ(lines(QZBLELogLevel::error),
              std::vector<std::string>{
                  "error handshake.failure purpose=firstConnect state=waitingForCapabilities"});
}

// The failure is armed before the run starts, so the first write (header 0xAB, command 0x20)
// fails. No timer may be pending, because the time-out is started only after that write succeeds.
TEST_F(RunnerTest, AFailedWriteEndsTheRunWithItsError) {
    executor->fail(0xAB, 0x20, QZBLEError::writeFailed());
    auto runner = makeRunner();
    EXPECT_EQ(errorOf(start(*runner)), QZBLEError::writeFailed());
    EXPECT_EQ(clock->pendingCount(), 0u) << "nothing started before the announcement was written";
}

// Cancelling while the time-out is pending makes value() throw CancellationError and removes the
// pending timer.
TEST_F(RunnerTest, CancellingTheCallerStopsTheRun) {
    auto runner = makeRunner();
    auto task = start(*runner);
    ASSERT_TRUE(clock->waitForPending(1));
    task.cancel();
    EXPECT_THROW(task.value(), async::CancellationError);
    EXPECT_EQ(clock->pendingCount(), 0u) << "the time-out is withdrawn";
}

// ---- the performer ----------------------------------------------------------------------------

TEST_F(RunnerTest, PerformerWritesInOrderAndStopsAtTheFirstFailedWrite) {
    // An empty action list writes nothing and logs nothing.
    auto runner = makeRunner();
    runner->perform({});
    EXPECT_TRUE(executor->commands().empty());
    EXPECT_EQ(logger->count(), 0u);

    // With an empty user ID, the connection request is logged as userIDPresent=false. The Ready
    // action writes nothing and only logs the ready line.
    QZPairingPolicy policy{true, 1, std::nullopt, ""};
    runner->perform({Action{Action::SendAudioBluetoothPairingStatus{true}},
                     Action{Action::SendConnectionRequest{policy}}, Action{Action::Ready{}}});
    const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
    EXPECT_EQ(executor->frames(), (std::vector<Bytes>{hexFrame("EA 00 04 FF E3 01 01"),
                                                      builder.firstConnectionPairing(1, "", "").data}));
    EXPECT_EQ(
        lines(QZBLELogLevel::debug),
        (std::vector<std::string>{
            "info handshake TX EAE3 audio bluetooth pairing status isPaired=true",
            "debug handshake TX raw cmd=0xE3 header=0xEA len=7 bytes=EA 00 04 FF E3 01 01 expectsResp=false",
            "info handshake TX FFE0 connect request status=1 userIDPresent=false",
            "info handshake.ready purpose=firstConnect source=FF92",
        }));

    // When the EAE3 write fails, perform throws and stops. The three commands are the two earlier
    // writes plus the failed attempt, and no FFE0 request or ready line follows it.
    executor->fail(0xEA, 0xE3, QZBLEError::writeFailed());
    logger->clear();
    EXPECT_THROW(runner->perform({Action{Action::SendAudioBluetoothPairingStatus{false}},
                                  Action{Action::SendConnectionRequest{policy}}, Action{Action::Ready{}}}),
                 QZBLEError);
    EXPECT_EQ(executor->commands().size(), 3u) << "no connection request after the failed write";
    EXPECT_FALSE(logger->contains("handshake.ready"));
}

// Each Failed action makes perform throw the error that errorFor gives for that failure and log
// one error line with the context fields and the error code. A context without a mac or purpose
// leaves those fields out, and nothing is written.
TEST_F(RunnerTest, FailureLinesWithAContextCarryTheErrorCode) {
    const ConnectionToken token(UUID{}, QZBLESessionID("S2"), 3);
    auto runner = makeRunner(QZBLEConnectionLogContext(token, std::nullopt, std::nullopt, clock->wallNow()));
    const Failure failures[] = {Failure::timedOut,
                                Failure::pairingRequired,
                                Failure::pairingFailed,
                                Failure::connectionRequestRejected,
                                Failure::connectionRequestTimedOut,
                                Failure::deviceUnbound,
                                Failure::accountMismatch};
    for (Failure failure : failures) {
        SCOPED_TRACE(std::string(toString(failure)));
        logger->clear();
        try {
            runner->perform({Action{Action::Failed{failure}}});
            FAIL();
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error, ConnectionHandshakeRunner::errorFor(failure));
            EXPECT_EQ(lines(QZBLELogLevel::debug),
                      std::vector<std::string>{
                          "error handshake.failure sessionID=S2 peripheralID=" + UUID{}.uuidString() +
                          " generation=3 elapsedMs=0 errorCode=" + std::string(toString(error.code())) +
                          " reason=" + std::string(toString(failure))});
        }
    }
    EXPECT_TRUE(executor->commands().empty());
}

// Formats each parsed answer as a log fragment. Fields missing from a short frame print as "-",
// and the battery answer has no command prefix.
TEST(HandshakeResponseText, RendersEachAnswer) {
    using R = DeviceInfoResponse;
    const DeviceInfoResponseParser parser;
    const std::pair<const char*, const char*> cases[] = {
        {"AB 00 05 FF 20 80 06 01",
         "FF20 capabilities platform=0x06 chipType=0x06 connectFlag1=0x01 functionFlag1=- "
         "deviceType=- otaMode=- requiresPairing=true dualMode=false classicBt=false"},
        {"AB 00 04 FF 21 80 02", "FF21 bond status=2"},
        {"AB 00 04 FF E0 80 03", "FFE0 connect result=accountNotBound"},
        {"AB 00 08 FF 92 80 02 96 21 00 00", "FF92 device info version=3.50 deviceType=33 major=2 minor=150"},
        {"AB 00 05 FF A7 80 00 F7", "FFA7 mtu=247 dialMarketVersion=-"},
        {"EA 00 08 00 14 01 01 C6 01 C6 0A", "EA14 screen width=454 height=454 shape=-"},
        {"EA 00 08 00 14 01 01 C6 01 C6 02", "EA14 screen width=454 height=454 shape=rectangle"},
        {"AB 00 05 FF 91 80 01 55", "battery percent=85"},
    };
    for (const auto& [frame, text] : cases) {
        EXPECT_EQ(ConnectionHandshakeRunner::handshakeResponseText(*parser.parse(hexFrame(frame))), text);
    }
    // A DeviceSN response is built directly instead of parsed from a frame.
    EXPECT_EQ(ConnectionHandshakeRunner::handshakeResponseText(R{R::DeviceSN{"SN1"}}), "deviceSN sn=SN1");
}

}  // namespace
}  // namespace qzble
