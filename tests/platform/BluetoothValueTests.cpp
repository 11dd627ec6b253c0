/*
 * Checks the value types of the Bluetooth platform layer. It covers UUID parsing into the full
 * uppercase 128-bit form, equality between the short and full forms of a UUID, and rejection of
 * malformed text. It also covers raw-value round trips of manager and peripheral states, and how
 * platform errors and other exceptions carried in an exception_ptr are recognised and described.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>

#include "qzble/platform/bluetooth/BluetoothUUID.hpp"
#include "qzble/platform/bluetooth/ManagerState.hpp"
#include "qzble/platform/bluetooth/Peripheral.hpp"
#include "qzble/platform/bluetooth/PlatformError.hpp"

namespace qzble::platform {
namespace {

// Each case pairs an accepted input text with the uppercase full form it must expand to.
struct UUIDCase {
    const char* text;
    const char* expanded;
};

class BluetoothUUIDParsing : public ::testing::TestWithParam<UUIDCase> {};

TEST_P(BluetoothUUIDParsing, ExpandsToTheFullForm) {
    const auto& c = GetParam();
    auto parsed = BluetoothUUID::fromString(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->uuidString(), c.expanded);
    // The throwing constructor must build a value equal to the one fromString returned.
    EXPECT_EQ(BluetoothUUID(c.text), *parsed);
}

// A 4- or 8-hex-digit short form fills the first group of the base UUID ending
// 0000-1000-8000-00805F9B34FB, so "FF12" becomes 0000FF12-0000-1000-8000-00805F9B34FB. A full
// 36-character form keeps its digits, uppercased.
INSTANTIATE_TEST_SUITE_P(Forms, BluetoothUUIDParsing,
                         ::testing::Values(UUIDCase{"FF12", "0000FF12-0000-1000-8000-00805F9B34FB"},
                                           UUIDCase{"ff02", "0000FF02-0000-1000-8000-00805F9B34FB"},
                                           UUIDCase{"0000ff04", "0000FF04-0000-1000-8000-00805F9B34FB"},
                                           UUIDCase{"12345678", "12345678-0000-1000-8000-00805F9B34FB"},
                                           UUIDCase{"6e400001-b5a3-f393-e0a9-e50e24dcca9e",
                                                    "6E400001-B5A3-F393-E0A9-E50E24DCCA9E"},
                                           UUIDCase{"00001234-0000-1000-8000-00805f9b34fb",
                                                    "00001234-0000-1000-8000-00805F9B34FB"}),
                         [](const auto& info) {
                             // Each test name is the input text with every non-alphanumeric
                             // character dropped, since gtest parameter names accept only
                             // alphanumerics and underscores. For example, the hyphens of the full
                             // forms are removed.
                             std::string name;
                             for (const char* p = info.param.text; *p; ++p) {
                                 // The cast to unsigned char keeps isalnum defined for characters
                                 // with the high bit set.
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             return name;
                         });

TEST(BluetoothUUID, ShortAndFullFormsOfOneAttributeAreEqualWhateverTheCase) {
    EXPECT_EQ(BluetoothUUID("ff02"), BluetoothUUID("0000FF02-0000-1000-8000-00805F9B34FB"));
    EXPECT_EQ(BluetoothUUID("1234"), BluetoothUUID("00001234-0000-1000-8000-00805f9b34fb"));
    EXPECT_EQ(BluetoothUUID("FF14"), BluetoothUUID("0000ff14"));
    EXPECT_NE(BluetoothUUID("FF14"), BluetoothUUID("FF15"));
    EXPECT_NE(BluetoothUUID("6e400002-b5a3-f393-e0a9-e50e24dcca9e"),
              BluetoothUUID("6e400003-b5a3-f393-e0a9-e50e24dcca9e"));
}

TEST(BluetoothUUID, RejectsTextThatIsNoneOfTheForms) {
    // The rejected texts are: an empty string, 3 or 5 digits, non-hex letters, a full form one
    // digit short, all 32 digits without hyphens, and a leading space. Each must give nullopt from
    // fromString and make the constructor throw invalid_argument.
    for (const char* text : {"", "FF1", "FF123", "GG12", "0000FF1Z", "6e400001-b5a3-f393-e0a9-e50e24dcca9",
                             "6e400001b5a3f393e0a9e50e24dcca9e", " FF12"}) {
        EXPECT_FALSE(BluetoothUUID::fromString(text).has_value()) << '"' << text << '"';
        EXPECT_THROW(BluetoothUUID{text}, std::invalid_argument) << '"' << text << '"';
    }
}

TEST(PlatformStates, RawValuesRoundTripAndUnknownValuesGiveNothing) {
    // Manager states cover raw values 0 through 5, where 3 is unauthorized and 5 is poweredOn.
    // Both 6 and -1 decode to nothing.
    for (std::int64_t raw = 0; raw <= 5; ++raw) {
        auto state = fromRawManagerState(raw);
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(rawValue(*state), raw);
    }
    EXPECT_EQ(fromRawManagerState(5), ManagerState::poweredOn);
    EXPECT_EQ(fromRawManagerState(3), ManagerState::unauthorized);
    EXPECT_FALSE(fromRawManagerState(6).has_value());
    EXPECT_FALSE(fromRawManagerState(-1).has_value());
    EXPECT_EQ(fromRawPeripheralState(3), PeripheralState::disconnecting);
    // Peripheral states end at 3 (disconnecting), so 4 is unknown.
    EXPECT_FALSE(fromRawPeripheralState(4).has_value());
}

TEST(PlatformError, CarriesDomainCodeAndDescriptionThroughAnExceptionPointer) {
    auto error = makePlatformError(kBluetoothErrorDomain, 7, "The peripheral disconnected.");
    auto held = platformErrorOf(error);
    ASSERT_TRUE(held.has_value());
    // kBluetoothErrorDomain is expected to be the string "CBErrorDomain".
    EXPECT_EQ(held->domain(), "CBErrorDomain");
    EXPECT_EQ(held->code(), 7);
    EXPECT_EQ(errorDescription(error), "The peripheral disconnected.");

    // errorDescription falls back in stages: a plain std::exception gives its what() text, a null
    // pointer gives an empty string, and a non-exception payload such as the int 42 gives "unknown
    // error". platformErrorOf finds nothing in any of these.
    auto other = std::make_exception_ptr(std::runtime_error("library failure"));
    EXPECT_FALSE(platformErrorOf(other).has_value());
    EXPECT_EQ(errorDescription(other), "library failure");
    EXPECT_FALSE(platformErrorOf(nullptr).has_value());
    EXPECT_EQ(errorDescription(nullptr), "");
    EXPECT_EQ(errorDescription(std::make_exception_ptr(42)), "unknown error");
}

}  // namespace
}  // namespace qzble::platform
