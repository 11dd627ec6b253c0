/*
 * Checks MAC normalization and device filtering in QZScanOptions, and the preset values of the
 * connect, reconnect and pairing options. The filter table walks the name rules, then the
 * exact-MAC rule, then MAC suffix rules, including Unicode case folding and canonical equivalence
 * in names. The last test shows that the reconnect policy constructor clamps its inputs while
 * later field writes are kept as given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/model/QZScanOptions.hpp"

namespace qzble {
namespace {

using Opt = std::optional<std::string>;

// An absent or whitespace-only input gives nullopt. Otherwise whitespace (including Unicode spaces
// such as U+00A0, U+2003 and U+3000), colons and hyphens are removed and letters are upper-cased,
// while other characters such as '.' are kept. Input made only of separators gives an empty
// string, not nullopt.
TEST(QZScanOptionsTest, NormalizedMac) {
    struct Case {
        Opt input, expected;
    };
    const std::vector<Case> table{
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {"aa:bb:cc:dd:ee:ff", "AABBCCDDEEFF"},
        {" AA-BB-CC-DD-EE-FF\n", "AABBCCDDEEFF"},
        {"aa bb\tcc", "AABBCC"},
        {":-", ""},
        {" : - ", ""},
        {"\u00A0ab\u2003cd\u3000", "ABCD"},
        {"ab.cd", "AB.CD"},
    };
    for (const auto& c : table) {
        // value_or only supplies a readable trace label for the absent case.
        SCOPED_TRACE(c.input.value_or("<absent>"));
        EXPECT_EQ(QZScanOptions::normalizedMac(c.input), c.expected);
    }
}

// One filtering scenario: the first three fields configure QZScanOptions, deviceName and deviceMac
// describe the scanned device, and accepted is the expected verdict.
struct FilterCase {
    const char* name;
    std::vector<std::string> nameFilters;
    std::vector<std::string> macSuffixFilters;
    Opt macOption;
    std::string deviceName;
    Opt deviceMac;
    bool accepted;
};

TEST(QZScanOptionsTest, AcceptsAppliesNameThenMacFilters) {
    // With default options, a blank name is rejected. Name filters are trimmed and compared
    // caselessly under Unicode folding ("STRASSE" matches "straße"), with composed and decomposed
    // é treated alike, but accents are not stripped. Blank filters are skipped, yet a list of only
    // blank filters rejects everything. A suffix of ":-" normalizes to an empty string and matches
    // any MAC, while " " normalizes to absent. The mac option and suffixes must both pass.
    const std::vector<FilterCase> table{
        {"defaultsNamedNoMac", {}, {}, std::nullopt, "Watch", std::nullopt, true},
        {"defaultsBlankName", {}, {}, std::nullopt, "   ", std::nullopt, false},
        {"defaultsEmptyName", {}, {}, std::nullopt, "", "AA:BB:CC:DD:EE:FF", false},
        {"nameFilterTrimmedCaseless", {" wat "}, {}, std::nullopt, "Smart WATCH 7", std::nullopt, true},
        {"nameFilterMisses", {"band"}, {}, std::nullopt, "Smart WATCH 7", std::nullopt, false},
        {"secondNameFilterMatches", {"band", "smart"}, {}, std::nullopt, "Smart WATCH 7", std::nullopt, true},
        {"onlyBlankFiltersRejectAll", {"", "  "}, {}, std::nullopt, "Watch", std::nullopt, false},
        {"blankFilterSkipped", {" ", "tch"}, {}, std::nullopt, "Watch", std::nullopt, true},
        {"unicodeCaseFolding", {"STRASSE"}, {}, std::nullopt, "straße uhr", std::nullopt, true},
        {"unicodeNameCase", {"ÜHR"}, {}, std::nullopt, "Meine ühr", std::nullopt, true},
        // Canonically equivalent spellings match: precomposed é (U+00E9) and e + U+0301.
        {"precomposedFilterDecomposedName",
         {"caf\u00e9"},
         {},
         std::nullopt,
         "Cafe\u0301 Watch",
         std::nullopt,
         true},
        {"decomposedFilterPrecomposedName",
         {"CAFE\u0301"},
         {},
         std::nullopt,
         "Caf\u00e9 Watch",
         std::nullopt,
         true},
        {"accentStillCounts", {"cafe "}, {}, std::nullopt, "Caf\u00e9 Watch", std::nullopt, false},
        {"macOptionHyphens", {}, {}, "aa:bb:cc:dd:ee:ff", "W", "AA-BB-CC-DD-EE-FF", true},
        {"macOptionBare", {}, {}, "aa:bb:cc:dd:ee:ff", "W", "aabbccddeeff", true},
        {"macOptionNoDeviceMac", {}, {}, "aa:bb:cc:dd:ee:ff", "W", std::nullopt, false},
        {"macOptionOtherMac", {}, {}, "aa:bb:cc:dd:ee:ff", "W", "AA:BB:CC:DD:EE:00", false},
        {"blankMacOptionIgnored", {}, {}, "  ", "W", std::nullopt, true},
        {"suffixMatches", {}, {"ee:ff"}, std::nullopt, "W", "AA:BB:CC:DD:EE:FF", true},
        {"suffixMisses", {}, {"ee:ff"}, std::nullopt, "W", "AA:BB:CC:DD:EF:FE", false},
        {"suffixNoDeviceMac", {}, {"ee:ff"}, std::nullopt, "W", std::nullopt, false},
        {"blankDeviceMacCountsAbsent", {}, {"ff"}, std::nullopt, "W", "  ", false},
        {"onlyBlankSuffixes", {}, {" "}, std::nullopt, "W", "AA:BB", false},
        {"separatorOnlySuffixMatchesAny", {}, {":-"}, std::nullopt, "W", "AA:BB", true},
        {"bothMacAndSuffix", {}, {"ff"}, "aa:bb:cc:dd:ee:ff", "W", "AA:BB:CC:DD:EE:FF", true},
        {"bothMacOkSuffixFails", {}, {"00"}, "aa:bb:cc:dd:ee:ff", "W", "AA:BB:CC:DD:EE:FF", false},
        {"nameFailsBeforeMac", {"band"}, {}, std::nullopt, "Watch", "AA:BB", false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // A fresh options object per row keeps one row's filters from leaking into the next.
        QZScanOptions options;
        options.nameFilters = c.nameFilters;
        options.macSuffixFilters = c.macSuffixFilters;
        options.mac = c.macOption;
        QZBLEDevice device;
        device.name = c.deviceName;
        device.mac = c.deviceMac;
        EXPECT_EQ(options.accepts(device), c.accepted);
    }
}

TEST(QZScanOptionsTest, DefaultOptions) {
    const auto options = QZScanOptions::defaultOptions();
    EXPECT_EQ(options.timeout, 10.0);
    EXPECT_FALSE(options.allowDuplicates);
    EXPECT_TRUE(options.nameFilters.empty());
    EXPECT_TRUE(options.macSuffixFilters.empty());
    EXPECT_EQ(options.mac, std::nullopt);
    // defaultOptions must equal a default-constructed QZScanOptions, so the two cannot drift
    // apart.
    EXPECT_EQ(options, QZScanOptions{});
}

TEST(QZConnectOptionsTest, PresetsHoldTheirValues) {
    const auto connect = QZConnectOptions::defaultOptions();
    EXPECT_EQ(connect.timeout, 15.0);
    // The connect preset disables reconnection, and disabled differs from defaultPolicy.
    EXPECT_EQ(connect.reconnectPolicy, QZReconnectPolicy::disabled());
    EXPECT_NE(connect.reconnectPolicy, QZReconnectPolicy::defaultPolicy());
    EXPECT_TRUE(connect.enableTransportBridging);
    EXPECT_EQ(connect.pairingPolicy, QZPairingPolicy::firstConnection());
    EXPECT_EQ(connect.purpose, QZConnectionPurpose::firstConnect);

    struct ReconnectCase {
        QZReconnectPolicy policy;
        bool enabled;
        std::int64_t attempts;
        double delay;
    };
    // The disabled policy still carries a 2.0 delay with 0 attempts. A default-constructed policy
    // matches defaultPolicy's values.
    for (const auto& c : std::vector<ReconnectCase>{{QZReconnectPolicy::defaultPolicy(), true, 3, 2.0},
                                                    {QZReconnectPolicy::disabled(), false, 0, 2.0},
                                                    {QZReconnectPolicy(), true, 3, 2.0}}) {
        EXPECT_EQ(c.policy.isEnabled, c.enabled);
        EXPECT_EQ(c.policy.maxAttempts, c.attempts);
        EXPECT_EQ(c.policy.delay, c.delay);
    }

    struct PairingCase {
        QZPairingPolicy policy;
        bool enabled;
        std::uint8_t status;
    };
    // First-connection pairing uses status 0 and reconnect pairing uses status 1. Every pairing
    // preset leaves phoneName absent and userID empty.
    for (const auto& c : std::vector<PairingCase>{{QZPairingPolicy::firstConnection(), true, 0},
                                                  {QZPairingPolicy::reconnect(), true, 1},
                                                  {QZPairingPolicy::disabled(), false, 0}}) {
        EXPECT_EQ(c.policy.isEnabled, c.enabled);
        EXPECT_EQ(c.policy.status, c.status);
        EXPECT_EQ(c.policy.phoneName, std::nullopt);
        EXPECT_EQ(c.policy.userID, "");
    }
}

// The three-argument constructor clamps negative attempts to 0, and negative, NaN or
// negative-infinity delays to 0.0; valid values such as 0 attempts and 0.5 pass through. Assigning
// the fields afterwards bypasses this, as the last checks show.
TEST(QZReconnectPolicyTest, InitialiserCorrectsButFieldWritesDoNot) {
    struct Case {
        std::int64_t attempts;
        double delay;
        std::int64_t expectedAttempts;
        double expectedDelay;
    };
    const std::vector<Case> table{
        {-2, -1.0, 0, 0.0},
        {5, std::numeric_limits<double>::quiet_NaN(), 5, 0.0},
        {0, 0.5, 0, 0.5},
        {std::numeric_limits<std::int64_t>::min(), -std::numeric_limits<double>::infinity(), 0, 0.0},
    };
    for (const auto& c : table) {
        const QZReconnectPolicy policy(true, c.attempts, c.delay);
        EXPECT_TRUE(policy.isEnabled);
        EXPECT_EQ(policy.maxAttempts, c.expectedAttempts);
        EXPECT_EQ(policy.delay, c.expectedDelay);
    }
    QZReconnectPolicy policy(true, 1, 1.0);
    policy.maxAttempts = -2;
    policy.delay = -1.0;
    EXPECT_EQ(policy.maxAttempts, -2);
    EXPECT_EQ(policy.delay, -1.0);
}

}  // namespace
}  // namespace qzble
