/*
 * Checks the raw values of several small enums. Every one of the 256 bytes is parsed into a
 * pairing result, and the text-valued enums for sleep protocol, dial style and vendor status must
 * round-trip exactly and reject other spellings.
 */
#include <gtest/gtest.h>

#include "qzble/model/QZConnectionPairingResult.hpp"
#include "qzble/model/QZHealthSleepProtocol.hpp"
#include "qzble/transfer/QZDialStyle.hpp"
#include "qzble/transfer/QZVendorProgress.hpp"

namespace qzble {
namespace {

TEST(ConnectionPairingResultRaw, EveryByteMapsToItsPositionOrNothing) {
    const QZConnectionPairingResult all[] = {
        QZConnectionPairingResult::accepted, QZConnectionPairingResult::rejected,
        QZConnectionPairingResult::timedOut, QZConnectionPairingResult::accountNotBound,
        QZConnectionPairingResult::accountMismatch};
    // Walks every byte value. Bytes 0 to 4 map to the cases in the order listed in all, and
    // rawValue maps each back. Every other byte gives nullopt.
    for (unsigned raw = 0; raw <= 0xFF; ++raw) {
        const auto parsed = fromRawQZConnectionPairingResult(static_cast<std::uint8_t>(raw));
        if (raw < 5) {
            // ASSERT ends the test on a mismatch, so the dereference below is never reached with
            // an empty result.
            ASSERT_EQ(parsed, all[raw]) << raw;
            EXPECT_EQ(rawValue(*parsed), raw);
        } else {
            EXPECT_EQ(parsed, std::nullopt) << raw;
        }
    }
}

// Text raw values equal the case names and match exactly.
TEST(TextRawValues, RoundTripAndRejectOtherSpellings) {
    for (auto v : {QZHealthSleepProtocol::unknown, QZHealthSleepProtocol::middayCutoff,
                   QZHealthSleepProtocol::allDay}) {
        EXPECT_EQ(QZHealthSleepProtocolFromString(toString(v)), v);
    }
    EXPECT_EQ(toString(QZHealthSleepProtocol::middayCutoff), "middayCutoff");
    EXPECT_EQ(QZHealthSleepProtocolFromString("AllDay"), std::nullopt);

    for (auto v :
         {QZDialStyle::market, QZDialStyle::customImage, QZDialStyle::album, QZDialStyle::wallpaper}) {
        EXPECT_EQ(QZDialStyleFromString(toString(v)), v);
    }
    EXPECT_EQ(toString(QZDialStyle::customImage), "customImage");

    // Walks every integer from 0 up to cancelled's value, so this loop relies on the status
    // enumerators being contiguous from 0 with cancelled last.
    for (int i = 0; i <= static_cast<int>(QZVendorOperationStatus::cancelled); ++i) {
        const auto v = static_cast<QZVendorOperationStatus>(i);
        EXPECT_EQ(QZVendorOperationStatusFromString(toString(v)), v);
    }
    EXPECT_EQ(QZVendorOperationStatusFromString("timedOut"), QZVendorOperationStatus::timedOut);
    // Only the exact spelling "timedOut" parses. A capitalised variant and the empty string are
    // rejected.
    EXPECT_EQ(QZVendorOperationStatusFromString("TimedOut"), std::nullopt);
    EXPECT_EQ(QZVendorOperationStatusFromString(""), std::nullopt);
}

}  // namespace
}  // namespace qzble
