#pragma once

// Tables of built feature commands: the frame each must carry and how the link treats it, and
// calls that must be refused before any frame exists.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/HexFrames.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble::testing {

/// One built command of a feature builder: none expects an answer.
struct FeatureRow {
    std::string name;
    BLECommand actual;
    Bytes frame;
    bool packetized = false;
};

inline void expectFeatureRows(const std::vector<FeatureRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hexString(row.actual.data), hexString(row.frame));
        EXPECT_EQ(row.actual.requiresPacketizing, row.packetized);
        EXPECT_FALSE(row.actual.expectsResponse);
        EXPECT_EQ(row.actual.expectedResponseHeader, std::nullopt);
        EXPECT_EQ(row.actual.expectedResponseCommand, std::nullopt);
        EXPECT_EQ(row.actual.timeout, 5.0);
        ASSERT_GE(row.actual.data.size(), 6u);
        // The length field counts every byte after it.
        EXPECT_EQ((std::size_t{row.actual.data[1]} << 8 | row.actual.data[2]) + 3, row.actual.data.size());
    }
}

/// A call that must fail with `protocolInvalid` naming `mentions`.
struct RefusalRow {
    std::string name;
    std::function<void()> call;
    std::string mentions;
};

inline void expectRefused(const std::vector<RefusalRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.call();
            ADD_FAILURE() << "no error";
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error.kind(), QZBLEError::Kind::protocolInvalidMessage);
            EXPECT_NE(error.message().find(row.mentions), std::string::npos) << error.message();
        }
    }
}

/// `n` copies of a text.
inline std::string repeated(std::string_view text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += text;
    return out;
}

/// The frame text followed by the bytes of `tail` (texts, long payloads).
inline Bytes frameWith(std::string_view head, std::string_view tail) {
    return hexFrame(head, tail);
}

}  // namespace qzble::testing
