/*
 * Checks UUID. Random values carry the version 4 and variant bits, print as 36 uppercase
 * characters and parse back. Parsing accepts only the hyphenated form, in either case. Ordering
 * and equality follow the bytes, and random values made on many threads do not collide.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

#include "qzble/support/UUID.hpp"

namespace qzble {
namespace {

TEST(UUID, RandomHasVersionAndVariantAndRoundTrips) {
    for (int i = 0; i < 100; ++i) {
        const UUID uuid = UUID::random();
        // The high nibble of byte 6 is the version, and the top two bits of byte 8 are the
        // variant. The value 2 is binary 10, the RFC 4122 variant.
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
        const std::string text = uuid.uuidString();
        ASSERT_EQ(text.size(), 36u);
        // Index 14 is the first digit of the third group, which holds the version nibble.
        EXPECT_EQ(text[14], '4');
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'f'; }));
        EXPECT_EQ(UUID::fromString(text), uuid);
    }
}

TEST(UUID, Parses) {
    const UUID expected(UUID::Storage{0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E,
                                      0x24, 0xDC, 0xCA, 0x9E});
    struct Case {
        const char* text;
        std::optional<UUID> uuid;
    };
    // Only 32 hex digits in 8-4-4-4-12 groups parse. A missing hyphen, one digit short or over, a
    // moved group boundary, a non-hex digit, braces or another separator each give nothing.
    const Case cases[] = {
        {"6E400001-B5A3-F393-E0A9-E50E24DCCA9E", expected},
        {"6e400001-b5a3-f393-e0a9-e50e24dcca9e", expected},
        {"00000000-0000-0000-0000-000000000000", UUID()},
        {"", std::nullopt},
        {"6E400001B5A3F393E0A9E50E24DCCA9E", std::nullopt},
        {"6E400001-B5A3-F393-E0A9-E50E24DCCA9", std::nullopt},
        {"6E400001-B5A3-F393-E0A9-E50E24DCCA9E0", std::nullopt},
        {"6E4000011-B5A3-F393-E0A9-E50E24DCCA9", std::nullopt},
        {"6E400001-B5A3-F393-E0A9-E50E24DCCA9G", std::nullopt},
        {"{6E40001-B5A3-F393-E0A9-E50E24DCCA9E}", std::nullopt},
        {"6E400001_B5A3-F393-E0A9-E50E24DCCA9E", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UUID::fromString(c.text), c.uuid);
    }
    EXPECT_EQ(expected.uuidString(), "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
}

TEST(UUID, OrderingFollowsTheBytes) {
    const UUID low = *UUID::fromString("00000000-0000-0000-0000-0000000000FF");
    // The two UUIDs first differ at byte 14 (0x00 against 0x01), so low sorts first even though
    // its last byte is larger.
    const UUID high = *UUID::fromString("00000000-0000-0000-0000-000000000100");
    EXPECT_LT(low, high);
    EXPECT_NE(low, high);
    EXPECT_EQ(std::set<UUID>({high, low, high}).size(), 2u);
}

TEST(UUID, RandomIsUniqueAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<UUID>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread appends only to its own vector, so no lock is needed. Inserting into the
        // unordered_set needs a hash for UUID.
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kPerThread; ++i) made[t].push_back(UUID::random());
        });
    }
    for (auto& thread : threads) thread.join();
    std::unordered_set<UUID> all;
    for (const auto& list : made) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace qzble
