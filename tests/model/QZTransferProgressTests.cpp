/*
 * Checks QZTransferProgress percent arithmetic and field-wise equality, exact-text session IDs,
 * and the string round trip of the transfer, dial-style and unbind enums. It also checks that an
 * unbind event treats an absent message and an empty one differently.
 */
#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>
#include <vector>

#include "qzble/model/CustomDialStyleMode.hpp"
#include "qzble/model/QZTransferProgress.hpp"
#include "qzble/model/QZUnbindEvent.hpp"

namespace qzble {
namespace {

// Fixes every field except sent and total, so the tests vary only the byte counts.
QZTransferProgress progress(std::int64_t sent, std::int64_t total) {
    return QZTransferProgress{"t1",
                              QZBLESessionID("s1"),
                              QZTransferKind::dial,
                              QZTransferAdapterKind::zk,
                              QZTransferState::transferring,
                              sent,
                              total,
                              std::nullopt};
}

// percent is sent·100/total truncated and clamped to 0..100. A zero or negative total, or a
// negative sent, gives 0, and sent above total gives 100. The rows near kMax require the result
// without overflow: kMax/2 of kMax is 49 because kMax is odd and its half truncates just under 50,
// and kMax-1 of kMax is 99.
TEST(QZTransferProgressTest, PercentIsTruncatedAndLimited) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t sent, total, percent;
    };
    const std::vector<Case> table{
        {0, 0, 0},         {1, 3, 33},     {2, 3, 66},           {5, 4, 100},
        {-5, 10, 0},       {5, -1, 0},     {kMax, -3, 0},        {10, 10, 100},
        {99, 100, 99},     {1, kMax, 0},   {kMax - 1, kMax, 99}, {kMax / 2, kMax, 49},
        {kMax, kMax, 100}, {kMax, 1, 100},
    };
    for (const auto& c : table) {
        // Labels each failing row with its counts, e.g. "2 of 3".
        SCOPED_TRACE(::testing::Message() << c.sent << " of " << c.total);
        EXPECT_EQ(progress(c.sent, c.total).percent(), c.percent);
    }
}

TEST(QZTransferProgressTest, EqualityComparesEveryFieldIncludingTheError) {
    auto a = progress(1, 2);
    auto b = a;
    EXPECT_EQ(a, b);
    // The optional error takes part in equality, and two errors built the same way compare equal.
    b.error = QZBLEError::transferFailed("x");
    EXPECT_NE(a, b);
    a.error = QZBLEError::transferFailed("x");
    EXPECT_EQ(a, b);
    // Session IDs compare case-sensitively, so "S1" differs from "s1".
    b.sessionID = QZBLESessionID("S1");
    EXPECT_NE(a, b);
}

TEST(QZBLESessionIDTest, ComparesTextExactly) {
    // The raw text is kept as given, surrounding spaces included, for both rawValue and
    // description.
    const QZBLESessionID id(" Abc ");
    EXPECT_EQ(id.rawValue(), " Abc ");
    EXPECT_EQ(id.description(), " Abc ");
    EXPECT_NE(QZBLESessionID("abc"), QZBLESessionID("ABC"));
    // Hashing and equality are exact, so the duplicate "abc" collapses but "ABC" stays, leaving 2
    // elements.
    std::unordered_set<QZBLESessionID> set{QZBLESessionID("abc"), QZBLESessionID("ABC"),
                                           QZBLESessionID("abc")};
    EXPECT_EQ(set.size(), 2u);
}

// Pairs one enum value with its expected text, used to check both directions of each string
// conversion.
template <class E>
struct TextCase {
    E value;
    const char* text;
};

// Each value's text is its case name, except CustomDialStyleMode::new_, which is "new". Parsing
// accepts only the exact text: other capitalisations, the identifier spelling "new_" and the empty
// string give nullopt.
TEST(TransferEnumerationsTest, RawTextsRoundTripAndMatchExactly) {
    const std::vector<TextCase<QZTransferKind>> kinds{
        {QZTransferKind::dial, "dial"},     {QZTransferKind::customDial, "customDial"},
        {QZTransferKind::ota, "ota"},       {QZTransferKind::music, "music"},
        {QZTransferKind::app, "app"},       {QZTransferKind::gallery, "gallery"},
        {QZTransferKind::avatar, "avatar"}, {QZTransferKind::navigation, "navigation"},
        {QZTransferKind::ring, "ring"},     {QZTransferKind::barrage, "barrage"},
        {QZTransferKind::ebook, "ebook"},   {QZTransferKind::genericFile, "genericFile"},
    };
    for (const auto& c : kinds) {
        EXPECT_EQ(toString(c.value), c.text);
        EXPECT_EQ(QZTransferKindFromString(c.text), c.value);
    }
    const std::vector<TextCase<QZTransferAdapterKind>> adapters{
        {QZTransferAdapterKind::siche, "siche"},
        {QZTransferAdapterKind::fileTrans, "fileTrans"},
        {QZTransferAdapterKind::ftp, "ftp"},
        {QZTransferAdapterKind::raw, "raw"},
        {QZTransferAdapterKind::nordic, "nordic"},
        {QZTransferAdapterKind::zk, "zk"},
        {QZTransferAdapterKind::normalImage, "normalImage"},
    };
    for (const auto& c : adapters) {
        EXPECT_EQ(toString(c.value), c.text);
        EXPECT_EQ(QZTransferAdapterKindFromString(c.text), c.value);
    }
    const std::vector<TextCase<QZTransferState>> states{
        {QZTransferState::queued, "queued"},
        {QZTransferState::preparing, "preparing"},
        {QZTransferState::transferring, "transferring"},
        {QZTransferState::verifying, "verifying"},
        {QZTransferState::completed, "completed"},
        {QZTransferState::failed, "failed"},
        {QZTransferState::cancelled, "cancelled"},
    };
    for (const auto& c : states) {
        EXPECT_EQ(toString(c.value), c.text);
        EXPECT_EQ(QZTransferStateFromString(c.text), c.value);
    }
    const std::vector<TextCase<CustomDialStyleMode>> modes{{CustomDialStyleMode::legacy, "legacy"},
                                                           {CustomDialStyleMode::new_, "new"},
                                                           {CustomDialStyleMode::ai, "ai"}};
    for (const auto& c : modes) {
        EXPECT_EQ(toString(c.value), c.text);
        EXPECT_EQ(CustomDialStyleModeFromString(c.text), c.value);
    }
    const std::vector<TextCase<QZUnbindState>> unbind{
        {QZUnbindState::starting, "starting"},
        {QZUnbindState::commandSent, "commandSent"},
        {QZUnbindState::commandSkipped, "commandSkipped"},
        {QZUnbindState::disconnecting, "disconnecting"},
        {QZUnbindState::completed, "completed"},
        {QZUnbindState::failed, "failed"},
    };
    for (const auto& c : unbind) {
        EXPECT_EQ(toString(c.value), c.text);
        EXPECT_EQ(QZUnbindStateFromString(c.text), c.value);
    }
    EXPECT_EQ(QZTransferKindFromString("Dial"), std::nullopt);
    EXPECT_EQ(QZTransferStateFromString("Queued"), std::nullopt);
    EXPECT_EQ(CustomDialStyleModeFromString("new_"), std::nullopt);
    EXPECT_EQ(QZUnbindStateFromString(""), std::nullopt);
}

TEST(QZUnbindEventTest, EqualityTellsAbsentMessageFromEmpty) {
    const QZUnbindEvent a{QZBLESessionID("s"), QZUnbindState::commandSent, std::nullopt};
    EXPECT_EQ(a, (QZUnbindEvent{QZBLESessionID("s"), QZUnbindState::commandSent, std::nullopt}));
    // An absent message and an empty string are different values.
    EXPECT_NE(a, (QZUnbindEvent{QZBLESessionID("s"), QZUnbindState::commandSent, std::string()}));
    // QZUnbindOptions compares its single flag.
    EXPECT_NE(QZUnbindOptions{true}, QZUnbindOptions{false});
}

}  // namespace
}  // namespace qzble
