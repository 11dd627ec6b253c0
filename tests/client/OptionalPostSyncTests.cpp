// The post-connect synchronisation over a session whose executor the test scripts.

#include <gtest/gtest.h>

#include <mutex>

#include "client/ClientTestSupport.hpp"
#include "common/RecordingLogger.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/client/OptionalPostSync.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/session/DeviceInfoResponseParser.hpp"
#include "qzble/session/DeviceInfoService.hpp"
#include "qzble/session/DeviceInitializationSequence.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "session/SessionTestDoubles.hpp"

namespace qzble {
namespace {

using namespace std::chrono_literals;

/// Records every command's frame; fails the commands with the given command byte.
class DeviceDouble final : public BLECommandExecutor {
  public:
    // Frames of four bytes or fewer never fail, since the command byte is read at offset 4.
    explicit DeviceDouble(std::optional<std::uint8_t> failing = std::nullopt) : failing_(failing) {}
    std::optional<Bytes> execute(const BLECommand& command) override {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
        // The command is recorded before the throw, so a failed command still shows in commands()
        // and sentCommands().
        if (failing_ && command.data.size() > 4 && command.data[4] == *failing_)
            throw QZBLEError::writeFailedMessage("link busy");
        // Always answers with no response bytes.
        return std::nullopt;
    }
    void writeRaw(const Bytes&) override {}
    std::vector<BLECommand> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }

  private:
    std::optional<std::uint8_t> failing_;
    mutable std::mutex mutex_;
    std::vector<BLECommand> commands_;
};

// Builds a real QZBLESession over a DeviceDouble. clock is declared first, so it is constructed
// before the device and session and destroyed after them.
struct PostSyncFixture {
    explicit PostSyncFixture(std::optional<std::uint8_t> failing = std::nullopt)
        : device(std::make_shared<DeviceDouble>(failing)) {
        QZBLEDevice peripheral;
        peripheral.id = UUID::random();
        peripheral.name = "QZ Watch";
        peripheral.mac = "C4:11:22:33:44:55";
        const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
        auto info = std::make_shared<DeviceInfoService>(
            QZBLEDeviceInfo{}, device, DeviceInfoResponseParser{}, builder,
            DeviceInitializationSequence(builder), std::nullopt, [](const std::string&) { return false; });
        session = QZBLESession::make(
            device, peripheral, info, std::make_shared<test::RecordingTransport>(), logger,
            std::make_shared<QZBLEEventStream>(), async::AsyncStream<Bytes>::makeStream().first,
            SessionDependencies::defaultDependencies(), SessionFeatureConfiguration{});
    }
    // Deactivates the session before the members are torn down, including in tests that already
    // deactivated it.
    ~PostSyncFixture() { session->deactivate(); }

    /// Command bytes (offset 4) of what was sent, in order.
    std::vector<std::uint8_t> sentCommands() const {
        std::vector<std::uint8_t> out;
        // at(4) throws for any recorded frame shorter than five bytes.
        for (const auto& c : device->commands()) out.push_back(c.data.at(4));
        return out;
    }

    async::ManualClockScope clock;
    std::shared_ptr<DeviceDouble> device;
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<QZBLESession> session;
};

// Marks only the ff92 source as loaded; the skip cases show that info without ff92 schedules
// nothing and logs nothing.
QZBLEDeviceInfo answeredInfo(std::optional<std::int64_t> flags) {
    QZBLEDeviceInfo info;
    info.loadedSources.insert(QZDeviceInfoSource::ff92);
    info.functionControlFlags1 = flags;
    return info;
}

TEST(OptionalPostSync, SendsTimeScreenAndMtuBackToBackThenTheSerialNumberAfterThePause) {
    PostSyncFixture f;
    auto task = OptionalPostSync::schedule(f.session, answeredInfo(0x01), f.logger, [] { return true; });
    ASSERT_TRUE(task);
    // Waits until one timer is pending on the manual clock, by which point the first three
    // commands have gone out without any clock advance.
    ASSERT_TRUE(f.clock->waitForPending(1));
    EXPECT_EQ(f.sentCommands(), (std::vector<std::uint8_t>{0x93, 0x14, 0xA7}));
    // 799 ms is 1 ms short of the 800 ms pause, so the fourth command must still be held; the next
    // 1 ms releases it.
    f.clock->advance(799ms);
    EXPECT_FALSE(task->isFinished());
    EXPECT_EQ(f.device->commands().size(), 3u) << "the serial number waits the whole pause";
    f.clock->advance(1ms);
    task->wait();
    const auto commands = f.device->commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[1].data, (Bytes{0xEA, 0x00, 0x03, 0x00, 0x14, 0x01}));
    EXPECT_EQ(commands[2].data, (Bytes{0xAB, 0x00, 0x04, 0xFF, 0xA7, 0x80, 0x01}));
    EXPECT_EQ(commands[3].data, (Bytes{0xAB, 0x00, 0x03, 0xFF, 0xAA, 0x80}));
    // Only the first seven bytes are fixed; the rest of the 14-byte frame carries the date and
    // time.
    EXPECT_EQ(Bytes(commands[0].data.begin(), commands[0].data.begin() + 7),
              (Bytes{0xAB, 0x00, 0x0B, 0xFF, 0x93, 0x80, 0x00}))
        << "the date and time; the time-zone frame is not sent";
    EXPECT_EQ(commands[0].data.size(), 14u);
    for (const auto& c : commands) {
        EXPECT_FALSE(c.expectsResponse);
        EXPECT_FALSE(c.requiresPacketizing);
        EXPECT_EQ(c.timeout, 5.0);
    }
    EXPECT_EQ(
        f.logger->linesContaining("optionalPostSync scheduled after device authentication and ready").size(),
        1u);
}

TEST(OptionalPostSync, AFailedStepIsLoggedAndTheNextOneStillRuns) {
    // The double throws on command byte 0x14, the second command sent; the error log names that
    // step "screen".
    PostSyncFixture f(0x14);
    auto task =
        OptionalPostSync::schedule(f.session, answeredInfo(std::nullopt), f.logger, [] { return true; });
    ASSERT_TRUE(task);
    ASSERT_TRUE(f.clock->waitForPending(1));
    f.clock->advance(800ms);
    task->wait();
    // All four commands still go out even though the second one threw.
    EXPECT_EQ(f.sentCommands(), (std::vector<std::uint8_t>{0x93, 0x14, 0xA7, 0xAA}));
    const auto failed = f.logger->linesContaining("optionalPostSync command failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, QZBLELogLevel::error);
    EXPECT_EQ(failed[0].message,
              "optionalPostSync command failed session=C4:11:22:33:44:55 name=screen reason=" +
                  std::string(QZBLEError::writeFailedMessage("link busy").what()) + "; continuing");
}

TEST(OptionalPostSync, StepsOfAnEndedSessionSendAndLogNothing) {
    PostSyncFixture f;
    auto task = OptionalPostSync::schedule(f.session, answeredInfo(0), f.logger, [] { return true; });
    ASSERT_TRUE(task);
    ASSERT_TRUE(f.clock->waitForPending(1));
    // Ending the session while the pause is pending stops the fourth command, and no failure is
    // logged for it.
    f.session->deactivate();
    f.clock->advance(800ms);
    task->wait();
    EXPECT_EQ(f.sentCommands(), (std::vector<std::uint8_t>{0x93, 0x14, 0xA7}));
    EXPECT_FALSE(f.logger->contains("optionalPostSync command failed"));
}

TEST(OptionalPostSync, AGoneClientSendsNothing) {
    PostSyncFixture f;
    // With the liveness callback answering false, schedule still returns a task, but it finishes
    // without the clock being advanced and sends nothing.
    auto task = OptionalPostSync::schedule(f.session, answeredInfo(0), f.logger, [] { return false; });
    ASSERT_TRUE(task);
    task->wait();
    EXPECT_TRUE(f.device->commands().empty());
}

// lines holds the exact log messages expected, in order; an empty list means nothing is logged.
struct SkipCase {
    const char* name;
    QZBLEDeviceInfo info;
    std::vector<std::string> lines;
};

std::ostream& operator<<(std::ostream& os, const SkipCase& c) {
    return os << c.name;
}

class OptionalPostSyncSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(OptionalPostSyncSkip, StartsNothing) {
    PostSyncFixture f;
    // Each case must return an empty task and send no command.
    EXPECT_FALSE(OptionalPostSync::schedule(f.session, GetParam().info, f.logger, [] { return true; }));
    EXPECT_EQ(f.logger->messages(), GetParam().lines);
    EXPECT_TRUE(f.device->commands().empty());
}

// Flags with both the 0x04 and 0x01 bits set skip with reason otaInProgress, while the other two
// cases skip silently because ff92 is not among the loaded sources; the last argument names each
// case.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionalPostSyncSkip,
    ::testing::Values(SkipCase{"firmwareUpdateInProgress",
                               answeredInfo(0x04 | 0x01),
                               {"optionalPostSync skipped session=C4:11:22:33:44:55 reason=otaInProgress"}},
                      SkipCase{"noDeviceInformationAnswer", QZBLEDeviceInfo{}, {}},
                      SkipCase{"otherSourcesOnly",
                               [] {
                                   // Sources are loaded, but not ff92.
                                   QZBLEDeviceInfo info;
                                   info.loadedSources = {QZDeviceInfoSource::ff20, QZDeviceInfoSource::ff91};
                                   return info;
                               }(),
                               {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qzble
