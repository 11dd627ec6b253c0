#include "qzble/features/navigation/NavigationCommandBuilder.hpp"

#include "features/DecoderTable.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using E = QZNavigationEvent;

TEST(NavigationCommandBuilder, DecodesNavigationReports) {
    const std::vector<testing::DecoderRow<E>> rows = {
        {"navigation ended", hexFrame("EA 00 03 00 09 02"), {E{E::NavigationEnded{}}}},
        {"status without size", hexFrame("EA 00 04 00 09 01 07"), {E{E::DeviceStatus{7, -1, -1}}}},
        {"status of 10 bytes has no size", hexFrame("EA 00 07 00 09 01 07 01 68 00"),
         {E{E::DeviceStatus{7, -1, -1}}}},
        {"status with size", hexFrame("EA 00 08 00 09 01 07 01 68 00 F0"), {E{E::DeviceStatus{7, 360, 240}}}},
        {"status without mode", hexFrame("EA 00 03 00 09 01"), {}},
        {"other navigation key", hexFrame("EA 00 04 00 09 03 01"), {}},
        {"image transfer of 8 bytes", hexFrame("EA 00 06 00 17 04 00 01"), {}},
        {"image transfer without path", hexFrame("EA 00 07 00 17 04 00 01 03"), {E{E::ImageTransfer{1, 3, ""}}}},
        {"image transfer with path", hexFrame("EA 00 0E 00 17 04 00 01 02", "a/b.png"),
         {E{E::ImageTransfer{1, 2, "a/b.png"}}}},
        {"image transfer with broken path", hexFrame("EA 00 08 00 17 04 00 01 02 FF"),
         {E{E::ImageTransfer{1, 2, ""}}}},
        {"image transfer started", hexFrame("EA 00 05 00 17 04 00 00"),
         {E{E::ImageTransfer{0, std::nullopt, std::nullopt}}}},
        {"image transfer done", hexFrame("EA 00 05 00 17 04 00 02"),
         {E{E::ImageTransfer{2, std::nullopt, std::nullopt}}}},
        {"unknown image state", hexFrame("EA 00 05 00 17 04 00 03"), {}},
        {"image transfer with nonzero byte 6", hexFrame("EA 00 05 00 17 04 01 02"), {}},
        {"image transfer without state", hexFrame("EA 00 04 00 17 04 00"), {}},
        {"recording control is not navigation", hexFrame("EA 00 07 00 17 01 01 02 00 3C"), {}},
        {"standard frame", hexFrame("AB 00 03 00 09 02"), {}},
        {"no key", hexFrame("EA 00 02 00 09"), {}},
    };
    testing::expectDecodes(rows,
                           [](const Bytes& frame) { return NavigationCommandBuilder::parseResponse(frame); });
}

}  // namespace
}  // namespace qzble
