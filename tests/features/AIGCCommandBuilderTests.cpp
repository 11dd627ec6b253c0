#include "qzble/features/aigc/AIGCCommandBuilder.hpp"

#include "features/DecoderTable.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using E = AIGCEvent;

TEST(AIGCCommandBuilder, DecodesGeneratedContentRequests) {
    const std::vector<testing::DecoderRow<E>> rows = {
        {"foreground request", hexFrame("EA 00 03 00 11 03"), {E{E::RequestForegroundStatus{}}}},
        {"style request", hexFrame("EA 00 03 00 11 04"), {E{E::RequestCurrentStyle{}}}},
        {"build request", hexFrame("EA 00 04 00 11 05 02"), {E{E::BuildRequest{2}}}},
        {"build request without type", hexFrame("EA 00 03 00 11 05"), {}},
        {"record status skips byte 7", hexFrame("EA 00 07 00 11 01 01 7F 01 2C"), {E{E::RecordStatus{1, 300}}}},
        {"record status of 9 bytes", hexFrame("EA 00 06 00 11 01 01 00 01"), {}},
        {"content key of the phone", hexFrame("EA 00 04 00 11 02 01"), {}},
        {"transfer key of the phone", hexFrame("EA 00 05 00 11 06 02 00"), {}},
        {"other command", hexFrame("EA 00 03 00 05 03"), {}},
        {"standard frame", hexFrame("AB 00 03 00 11 03"), {}},
        {"no key", hexFrame("EA 00 02 00 11"), {}},
    };
    testing::expectDecodes(rows, [](const Bytes& frame) { return AIGCCommandBuilder::parseResponse(frame); });
}

}  // namespace
}  // namespace qzble
