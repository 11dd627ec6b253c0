/*
 * Checks the session-scoped command executor that sits between callers and a base executor. It
 * refuses work when the session gate is closed or the transport reports no link. When traffic
 * logging is on, it writes one debug line per attempt and then forwards the call to the base
 * unchanged. The fixture builds each executor over a recording fake base, a shared gate, a
 * counting transport probe and a recording logger, so a test can inspect what was forwarded, what
 * was logged and how often the link was asked about.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "LinkTestHelpers.hpp"
#include "LinkTestLogger.hpp"
#include "qzble/link/QZSessionCommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {
namespace {

using linktest::hex;
using linktest::RecordingLogger;

// Records every call before throwing, so a test can see that an attempt reached the base even when
// the base then fails.
class FakeExecutor final : public BLECommandExecutor {
  public:
    std::optional<Bytes> execute(const BLECommand& command) override {
        commands.push_back(command);
        // Once an error is set, it is rethrown on every call; otherwise the preset answer, empty
        // unless a test sets it, is returned.
        if (error) std::rethrow_exception(error);
        return answer;
    }
    void writeRaw(const Bytes& data) override {
        raws.push_back(data);
        if (error) std::rethrow_exception(error);
    }

    std::vector<BLECommand> commands;
    std::vector<Bytes> raws;
    std::optional<Bytes> answer;
    std::exception_ptr error;
};

class SessionExecutor : public ::testing::Test {
  protected:
    // Each call yields a new executor over the same fixture members, so the base, gate and logger
    // keep accumulating across executors made in one test. The probe counts its calls in
    // transportAsked and reads transportActive at call time, so a test can change the link state
    // after the executor exists.
    QZSessionCommandExecutor make(bool logsTraffic = true) {
        return QZSessionCommandExecutor(
            base, gate,
            [this] {
                ++transportAsked;
                return transportActive.load();
            },
            logger, logsTraffic);
    }

    std::shared_ptr<FakeExecutor> base = std::make_shared<FakeExecutor>();
    std::shared_ptr<QZSessionCommandGate> gate = std::make_shared<QZSessionCommandGate>();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::atomic<bool> transportActive{true};
    std::atomic<int> transportAsked{0};
    // The shared sample command: byte 0 (AB) and byte 4 (91) are what the log line prints as
    // header and cmd.
    const BLECommand battery{hex("AB 00 04 FF 91 80 01"), false, true, std::nullopt, 0x91, 5.0};
};

TEST_F(SessionExecutor, ForwardsAndLogsEachAttempt) {
    base->answer = hex("AB 00 05 FF 91 80 01 64");
    auto executor = make();
    EXPECT_EQ(executor.execute(battery), base->answer);
    executor.writeRaw(hex("01 02"));
    EXPECT_EQ(base->commands, std::vector<BLECommand>{battery});
    EXPECT_EQ(base->raws, std::vector<Bytes>{hex("01 02")});
    // Each attempt gives exactly one debug line under the Ble_Order tag; raw writes print neither
    // header nor cmd.
    const std::vector<RecordingLogger::Line> expected{
        {QZBLELogLevel::debug, "Ble_Order", "write cmd=0x91 header=0xAB >>>>>> AB 00 04 FF 91 80 01"},
        {QZBLELogLevel::debug, "Ble_Order", "write raw >>>>>> 01 02"}};
    EXPECT_EQ(logger->lines(), expected);
}

TEST_F(SessionExecutor, TrafficLineTexts) {
    struct Case {
        const char* bytes;
        const char* line;
    };
    // The header comes from byte 0 and cmd from byte 4; a field the frame is too short for prints
    // as a dash, so three bytes give cmd=- and an empty frame gives two dashes. The 16-byte
    // pairing frame keeps its first five bytes and counts the other 11.
    const Case cases[] = {
        {"AB 00 04 FF 21 80 00", "write cmd=0x21 header=0xAB >>>>>> AB 00 04 FF 21 80 00"},
        {"AB 00 01", "write cmd=- header=0xAB >>>>>> AB 00 01"},
        {"", "write cmd=- header=- >>>>>> "},
        // The pairing request carries the account's user ID: only its head is printed.
        {"AB 00 0D FF E0 80 01 05 50 68 6F 6E 65 02 34 32",
         "write cmd=0xE0 header=0xAB >>>>>> AB 00 0D FF E0 <redacted 11 bytes>"},
    };
    auto executor = make();
    for (const auto& c : cases)
        executor.execute(BLECommand{hex(c.bytes), false, false, std::nullopt, std::nullopt, 5});
    // Raw writes are cut too: of these seven bytes only the first two are printed and the other
    // five counted.
    executor.writeRaw(hex("02 00 03 00 AA BB CC"));
    const auto lines = logger->lines();
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i].message, cases[i].line);
    EXPECT_EQ(lines.back().message, "write raw >>>>>> 02 00 <redacted 5 bytes>");
}

TEST_F(SessionExecutor, RefusesClosedSessionOrLostLinkBeforeAnythingHappens) {
    struct Case {
        const char* name;
        bool gateActive;
        bool transportActive;
        int expectedTransportQuestions;  // per call
    };
    // The gate is checked before the probe, so a closed gate refuses without asking the link. Only
    // linkGone asks, once per call, which makes two questions across execute and writeRaw.
    const Case cases[] = {{"gateClosed", false, true, 0},
                          {"gateClosedLinkGone", false, false, 0},
                          {"linkGone", true, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gate->setActive(c.gateActive);
        transportActive = c.transportActive;
        transportAsked = 0;
        auto executor = make();
        try {
            executor.execute(battery);
            ADD_FAILURE() << "execute passed";
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error, QZBLEError::disconnectedDuringCommand());
        }
        try {
            executor.writeRaw(hex("01"));
            ADD_FAILURE() << "writeRaw passed";
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error, QZBLEError::disconnectedDuringCommand());
        }
        EXPECT_EQ(transportAsked, 2 * c.expectedTransportQuestions);
    }
    EXPECT_TRUE(base->commands.empty());
    EXPECT_TRUE(base->raws.empty());
    EXPECT_TRUE(logger->lines().empty());
}

TEST_F(SessionExecutor, NoLinesWhenTrafficLogOff) {
    auto executor = make(false);
    executor.execute(battery);
    executor.writeRaw(hex("01"));
    EXPECT_EQ(base->commands.size(), 1u);
    EXPECT_TRUE(logger->lines().empty());
}

TEST_F(SessionExecutor, BaseErrorsReachCallerUnchangedAfterTheLine) {
    base->error = std::make_exception_ptr(QZBLEError::commandTimedOut(0x91));
    auto executor = make();
    try {
        executor.execute(battery);
        ADD_FAILURE();
    } catch (const QZBLEError& error) {
        EXPECT_EQ(error, QZBLEError::commandTimedOut(0x91));
    }
    base->error = std::make_exception_ptr(std::runtime_error("write failed"));
    EXPECT_THROW(executor.writeRaw(hex("01")), std::runtime_error);
    // The traffic line is written before the base is called, so both failed attempts still leave a
    // line. Each base exception, QZBLEError or not, reaches the caller as thrown.
    EXPECT_EQ(logger->lines().size(), 2u);
}

}  // namespace
}  // namespace qzble
