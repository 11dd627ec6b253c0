/*
 * Checks the two transfer acknowledgement buses: how each one decodes a block-request index from a
 * frame, and how the raw dial bus buffers requests until a first listener appears.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/HexFrames.hpp"
#include "qzble/install/NormalImageTransferAckBus.hpp"
#include "qzble/install/RawDialTransferAckBus.hpp"

namespace qzble {
namespace {

using testing::hexFrame;

TEST(TransferAckBusTests, BlockRequestIndexesDecodeAsEachBusReadsThem) {
    struct Case {
        const char* frame;
        std::optional<std::int64_t> raw;
        std::optional<std::int64_t> image;
    };
    // Each row gives the index each bus should decode, or none; frames that are too short, or
    // carry the other bus's header or an unrelated one, decode to nothing.
    const Case cases[] = {
        {"B0 00 05", std::nullopt, std::nullopt}, {"AD 00 05", std::nullopt, std::nullopt},
        {"B0 77 01 00", 256, std::nullopt},       {"AD 77 01 00", std::nullopt, 10},
        {"AD 00 00 07", std::nullopt, 7},         {"AD 00 02 05 00 09", std::nullopt, 25},
        {"AD 00 01 2C", std::nullopt, 144},       {"AD 00 0C 22", std::nullopt, 1234},
        {"B0 00 FF FF 01", 65535, std::nullopt},  {"AB 00 01 00", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RawDialTransferAckBus::decodeIndex(hexFrame(c.frame)), c.raw) << c.frame;
        EXPECT_EQ(NormalImageTransferAckBus::decodeIndex(hexFrame(c.frame)), c.image) << c.frame;
    }
}

TEST(TransferAckBusTests, RequestsWaitForTheFirstListenerKeepingTheNewest32) {
    auto bus = std::make_shared<RawDialTransferAckBus>();
    // Forty requests, 0 to 39, arrive with no listener; only the newest 32, 8 to 39, are kept.
    for (int i = 0; i < 40; ++i) {
        bus->feed(Bytes{0xB0, 0x00, 0x00, static_cast<std::uint8_t>(i)});
    }
    EXPECT_EQ(bus->bufferedCount(), 32u);
    // Creating listeners alone leaves the buffer untouched; the next fed frame flushes it to the
    // first listener only, while the second sees only requests from then on.
    auto first = bus->indexes();
    auto second = bus->indexes();
    bus->feed(hexFrame("B0 00 01 00"));
    EXPECT_EQ(bus->bufferedCount(), 0u);
    for (int i = 8; i < 40; ++i) EXPECT_EQ(first.next(), i);
    EXPECT_EQ(first.next(), 256);
    EXPECT_EQ(second.next(), 256);
}

}  // namespace
}  // namespace qzble
