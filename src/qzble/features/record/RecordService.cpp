#include "qzble/features/record/RecordService.hpp"

#include <utility>

#include "qzble/features/detail/FeatureFrames.hpp"

namespace qzble {

// Sends one piece of stream text per call through the shared executor; the builder encodes the
// flags and text, and any executor error reaches the caller unchanged.
RecordService::RecordService(std::shared_ptr<BLECommandExecutor> exec) : exec(std::move(exec)) {}

void RecordService::sendStreamText(const std::string& text, RecordStreamResultType resultType,
                                   RecordStreamSendStatus sendStatus, bool needTail) const {
    features::send(*exec, b.sendStreamText(text, resultType, sendStatus, needTail));
}

}  // namespace qzble
