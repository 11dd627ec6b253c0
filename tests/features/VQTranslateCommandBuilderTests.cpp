#include "qzble/features/translate/VQTranslateCommandBuilder.hpp"

#include "features/DecoderTable.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using E = TranslateEvent;

TEST(VQTranslateCommandBuilder, DecodesTranslationRequests) {
    const std::vector<testing::DecoderRow<E>> rows = {
        {"language list request", hexFrame("EA 00 03 00 16 01"), {E{E::RequestLangTypes{}}}},
        {"chosen languages", hexFrame("EA 00 05 00 16 02 07 09"), {E{E::ReceiveLang{7, 9}}}},
        {"chosen languages of 7 bytes", hexFrame("EA 00 04 00 16 02 07"), {}},
        {"speech result", hexFrame("EA 00 04 00 16 03 05"), {E{E::TtsResult{5}}}},
        {"speech result without value", hexFrame("EA 00 03 00 16 03"), {}},
        {"speech support check", hexFrame("EA 00 04 00 16 05 FE"), {E{E::TtsSupportCheck{254}}}},
        {"speech support check without value", hexFrame("EA 00 03 00 16 05"), {}},
        {"result key of the phone", hexFrame("EA 00 04 00 16 04 01"), {}},
        {"question text command", hexFrame("EA 00 03 00 17 01"), {}},
        {"standard frame", hexFrame("AB 00 03 00 16 01"), {}},
        {"no key", hexFrame("EA 00 02 00 16"), {}},
    };
    testing::expectDecodes(rows,
                           [](const Bytes& frame) { return VQTranslateCommandBuilder::parseResponse(frame); });
}

}  // namespace
}  // namespace qzble
