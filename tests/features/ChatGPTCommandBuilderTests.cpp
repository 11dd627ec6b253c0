#include "qzble/features/chatgpt/ChatGPTCommandBuilder.hpp"

#include "features/DecoderTable.hpp"

namespace qzble {
namespace {

using testing::hexFrame;
using E = ChatGPTEvent;

TEST(ChatGPTCommandBuilder, DecodesEveryAssistantKeyAndRejectsEverythingElse) {
    const std::vector<testing::DecoderRow<E>> rows = {
        {"message count request", hexFrame("EA 00 03 00 05 01"), {E{E::RequestMessageCount{}}}},
        {"topic request ignores extra bytes", hexFrame("EA 00 04 00 05 0E 00"), {E{E::QaTopicRequest{}}}},
        {"recording status", hexFrame("EA 00 04 00 05 02 01"), {E{E::RecordingStatus{1}}}},
        {"recording status without value", hexFrame("EA 00 03 00 05 02"), {}},
        {"recording language", hexFrame("EA 00 04 00 05 06 03"), {E{E::RecordingLanguage{3}}}},
        {"support stream is unsigned", hexFrame("EA 00 04 00 05 09 FF"), {E{E::SupportStream{255}}}},
        {"support stream without value", hexFrame("EA 00 03 00 05 09"), {}},
        {"label with text", hexFrame("EA 00 06 00 05 0B 02", "hi"), {E{E::QaSelectLabel{2, "hi"}}}},
        {"label without text", hexFrame("EA 00 04 00 05 0B 02"), {E{E::QaSelectLabel{2, ""}}}},
        {"label with broken text", hexFrame("EA 00 06 00 05 0B 02 C3 28"), {E{E::QaSelectLabel{2, ""}}}},
        {"label keeps multi-byte text", hexFrame("EA 00 07 00 05 0B 01 E4 BD A0"),
         {E{E::QaSelectLabel{1, "\xE4\xBD\xA0"}}}},
        {"topic index is byte 7", hexFrame("EA 00 05 00 05 0C 09 04"), {E{E::QaSelectTopic{4}}}},
        {"topic of 7 bytes", hexFrame("EA 00 04 00 05 0C 09"), {}},
        {"re-question", hexFrame("EA 00 04 00 05 0D 07"), {E{E::QaReQuestion{7}}}},
        {"channel and length are not checked", hexFrame("EA 00 FF 07 05 01"), {E{E::RequestMessageCount{}}}},
        {"key of the phone's commands", hexFrame("EA 00 04 00 05 03 01"), {}},
        {"music key", hexFrame("EA 00 04 00 05 10 01"), {}},
        {"standard frame", hexFrame("AB 00 03 00 05 01"), {}},
        {"other command", hexFrame("EA 00 03 00 06 01"), {}},
        {"no key", hexFrame("EA 00 02 00 05"), {}},
        {"empty", {}, {}},
    };
    testing::expectDecodes(rows, [](const Bytes& frame) { return ChatGPTCommandBuilder::parseResponse(frame); });
}

}  // namespace
}  // namespace qzble
