/*
 * Checks the logging model: level names, the default tagged form of `QZBLELogger`, the no-op
 * logger, and `TrafficLogFilteringLogger`. Each test writes through a logger and reads back the
 * lines a `RecordingLogger` host collected. The filtering logger is built from an on/off switch
 * and a shared host pointer. Its tests cover dropped lines, the "Ble_Log" default tag, level
 * checks delegated to the host, a null host, and logging from several threads at once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "common/RecordingLogger.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/model/TrafficLogFilteringLogger.hpp"

namespace qzble {
namespace {

using test::RecordingLogger;
using Line = RecordingLogger::Line;

// Level texts must match in both directions and in exact case, so "Warning" parses to nothing, and
// so does an unlisted name such as "fatal".
TEST(QZBLELogLevelTest, RawTextsMatchExactly) {
    const std::vector<std::pair<QZBLELogLevel, std::string>> table{
        {QZBLELogLevel::debug, "debug"},
        {QZBLELogLevel::info, "info"},
        {QZBLELogLevel::warning, "warning"},
        {QZBLELogLevel::error, "error"},
    };
    for (const auto& [level, text] : table) {
        EXPECT_EQ(toString(level), text);
        EXPECT_EQ(QZBLELogLevelFromString(text), level);
    }
    EXPECT_EQ(QZBLELogLevelFromString("Warning"), std::nullopt);
    EXPECT_EQ(QZBLELogLevelFromString("fatal"), std::nullopt);
}

// A host in rendered mode receives tagged calls through the base class's default form, which folds
// the tag into the message as "[tag] message" and leaves the tag field empty. An empty tag still
// yields "[] x".
TEST(QZBLELoggerTest, DefaultTaggedFormRendersTheTagIntoTheUntaggedLine) {
    RecordingLogger logger(RecordingLogger::Tagging::rendered);
    QZBLELogger& base = logger;
    base.log(QZBLELogLevel::warning, "Ble_Order", "AB CD");
    base.log(QZBLELogLevel::info, "", "x");
    EXPECT_EQ(logger.lines(), (std::vector<Line>{{QZBLELogLevel::warning, std::nullopt, "[Ble_Order] AB CD"},
                                                 {QZBLELogLevel::info, std::nullopt, "[] x"}}));
}

// Has no assertions: it passes as long as both overloads of the no-op logger return without
// failing.
TEST(QZBLELoggerTest, NoopLoggerAcceptsBothOperations) {
    NoopQZBLELogger logger;
    QZBLELogger& base = logger;
    base.log(QZBLELogLevel::error, "m");
    base.log(QZBLELogLevel::error, "t", "m");
}

// One row of the parameterised filter table; `name` labels the case both in failure output and in
// the generated test name.
struct FilterCase {
    const char* name;
    bool enabled;
    RecordingLogger::Tagging tagging;
    std::vector<Line> expected;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class TrafficLogFilteringLoggerTest : public ::testing::TestWithParam<FilterCase> {};

// Sends one untagged and one tagged line through the filter and compares everything the host
// recorded.
TEST_P(TrafficLogFilteringLoggerTest, AppliesTheSwitchAndTheDefaultTag) {
    const auto& c = GetParam();
    auto host = std::make_shared<RecordingLogger>(c.tagging);
    TrafficLogFilteringLogger logger(c.enabled, host);
    logger.log(QZBLELogLevel::info, "untagged");
    logger.log(QZBLELogLevel::debug, "Ble_Order", "tagged");
    EXPECT_EQ(host->lines(), c.expected);
}

// With the switch on, the untagged line gains the tag "Ble_Log" while an explicit tag passes
// through. A rendered host shows the filter forwards through the tagged form, giving "[Ble_Log]
// untagged". The lambda turns each row's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrafficLogFilteringLoggerTest,
    ::testing::Values(FilterCase{"OffSilencesEverything", false, RecordingLogger::Tagging::kept, {}},
                      FilterCase{"OnTagsUntaggedLines",
                                 true,
                                 RecordingLogger::Tagging::kept,
                                 {{QZBLELogLevel::info, "Ble_Log", "untagged"},
                                  {QZBLELogLevel::debug, "Ble_Order", "tagged"}}},
                      FilterCase{"OnWithHostUsingDefaultTaggedForm",
                                 true,
                                 RecordingLogger::Tagging::rendered,
                                 {{QZBLELogLevel::info, std::nullopt, "[Ble_Log] untagged"},
                                  {QZBLELogLevel::debug, std::nullopt, "[Ble_Order] tagged"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A host logger that keeps warnings and errors only.
class WarningsOnlyLogger final : public QZBLELogger {
  public:
    using QZBLELogger::log;
    // Discards every line; only its level answer matters to the level-check test.
    void log(QZBLELogLevel, const std::string&) override {}
    bool isLoggable(QZBLELogLevel level) const override { return level >= QZBLELogLevel::warning; }
};

// `isLoggable` is true only when the switch is on, a host exists, and the host accepts the level.
// For example, "onAsksTheHost" gives false for debug and true for warning, and the no-op host
// refuses both levels.
TEST(QZBLELoggerTest, LevelCheckFollowsTheSwitchAndTheHostLogger) {
    struct Case {
        const char* name;
        bool enabled;
        std::shared_ptr<QZBLELogger> base;
        bool debug;
        bool warning;
    };
    const std::vector<Case> table{
        {"off", false, std::make_shared<RecordingLogger>(), false, false},
        {"onWithoutBase", true, nullptr, false, false},
        {"onKeepsEverything", true, std::make_shared<RecordingLogger>(), true, true},
        {"onAsksTheHost", true, std::make_shared<WarningsOnlyLogger>(), false, true},
        {"onOverNoop", true, std::make_shared<NoopQZBLELogger>(), false, false},
    };
    for (const auto& c : table) {
        const TrafficLogFilteringLogger logger(c.enabled, c.base);
        EXPECT_EQ(logger.isLoggable(QZBLELogLevel::debug), c.debug) << c.name;
        EXPECT_EQ(logger.isLoggable(QZBLELogLevel::warning), c.warning) << c.name;
    }
}

// With the switch on but no host, both overloads must return quietly and drop the line.
TEST(TrafficLogFilteringLoggerBaseTest, MissingBaseLoggerDropsLines) {
    TrafficLogFilteringLogger logger(true, nullptr);
    logger.log(QZBLELogLevel::info, "m");
    logger.log(QZBLELogLevel::info, "t", "m");
}

// Four threads each log 200 lines, so the host must hold exactly 4 × 200 = 800 lines with none
// lost under concurrent calls.
TEST(TrafficLogFilteringLoggerBaseTest, LinesFromSeveralThreadsAllArrive) {
    auto host = std::make_shared<RecordingLogger>();
    TrafficLogFilteringLogger logger(true, host);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&logger, t] {
            // `'t' + std::to_string(t)` is a char prepended to a string, giving messages "t0"
            // through "t3", one per thread.
            for (int i = 0; i < kLines; ++i) logger.log(QZBLELogLevel::debug, 't' + std::to_string(t));
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(host->count(), static_cast<std::size_t>(kThreads * kLines));
    // Each thread's messages are distinct, so thread 3 alone must account for exactly 200 lines.
    EXPECT_EQ(host->linesContaining("t3").size(), static_cast<std::size_t>(kLines));
    EXPECT_TRUE(host->waitForMessageContaining("t0"));
}

}  // namespace
}  // namespace qzble
