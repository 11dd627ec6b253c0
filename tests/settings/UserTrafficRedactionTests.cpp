// Traffic lines of the frames that carry the account's user ID show only the frame's head.

#include <gtest/gtest.h>

#include "common/RecordingLogger.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/link/QZSessionCommandExecutor.hpp"
#include "qzble/link/QZSessionCommandGate.hpp"
#include "qzble/link/TrafficLogFormatter.hpp"
#include "qzble/services/settings/UserInfoCommandBuilder.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble {
namespace {

// Long enough that the first 17 characters of its hex, six bytes in the spaced form the expected
// lines use, can be searched for in every log line.
constexpr const char* kUserID = "account-0123456789";

// One frame as a builder makes it, paired with the exact text trafficHex is expected to print for
// it.
struct RedactionRow {
    std::string name;
    BLECommand command;
    std::string line;  // what the traffic formatter prints
};

// Uses the same hexString the log lines use, so the result can be searched for in them.
std::string hexOf(std::string_view text) {
    return hexString(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(UserTrafficLines, FramesCarryingTheUserIDAreRedacted) {
    const UserInfoCommandBuilder user;
    const BLECommandBuilder link(BLECommandBuilder::gregorianCalendar());
    // In the redacted rows only the first five bytes show and the rest is counted: the third byte
    // 0x0E (14) plus the three leading bytes makes 17 bytes, and 17 − 5 = 12 redacted; 0x1F gives
    // 34 − 5 = 29. The name and contact rows print in full.
    const RedactionRow rows[] = {
        {"first-connect status", user.sendFirstConnectStatus(1, "iPhone", "u1"),
         "AB 00 0E FF E0 <redacted 12 bytes>"},
        {"first-connect status cut into packets", user.sendFirstConnectStatus(0, "Pixel 8", kUserID),
         "AB 00 1F FF E0 <redacted 29 bytes>"},
        {"pairing request", link.firstConnectionPairing(0, "Pixel 8", kUserID),
         "AB 00 1F FF E0 <redacted 29 bytes>"},
        {"the user name is no credential", user.sendUserName("Al", 0x1234, 0),
         "EA 00 0B FF 74 01 00 12 34 04 00 41 00 6C"},
        {"nor is a contact", user.sendContactName("Mum", 0, 2), "AB 00 06 FF A2 FF 4D 75 6D"},
    };
    auto logger = std::make_shared<test::RecordingLogger>();
    auto base = std::make_shared<settingstest::RecordingExecutor>();
    // Each executed command is logged to logger once and forwarded to base; both are checked
    // below.
    QZSessionCommandExecutor executor(
        base, std::make_shared<QZSessionCommandGate>(), [] { return true; }, logger, true);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(trafficHex(row.command.data), row.line);
        // logDescription must carry the same redacted text, not the raw bytes.
        EXPECT_NE(BLECommand::logDescription(row.command.data).find(row.line), std::string::npos);
        executor.execute(row.command);
        // Redaction touches only the logs: the recorder sees every byte of each frame.
        EXPECT_EQ(base->commands().back().data, row.command.data) << "the device still gets every byte";
    }
    // Exactly one log message for each executed row.
    ASSERT_EQ(logger->messages().size(), std::size(rows));
    for (const auto& line : logger->messages()) {
        // No line, redacted or not, may hold the ID's leading bytes or the short ID "u1".
        EXPECT_EQ(line.find(hexOf(kUserID).substr(0, 17)), std::string::npos) << line;
        EXPECT_EQ(line.find(hexOf("u1")), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace qzble
