#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/HexFrames.hpp"

namespace qzble::testing {

/// One row of a decoder table: a frame and the events it must give.
template <class Event>
struct DecoderRow {
    std::string name;
    Bytes frame;
    std::vector<Event> expected;
};

/// Runs every row through `decode` and checks the events, in order.
template <class Event, class Decode>
void expectDecodes(const std::vector<DecoderRow<Event>>& rows, Decode decode) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decode(row.frame), row.expected);
    }
}

}  // namespace qzble::testing
