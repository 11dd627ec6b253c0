#pragma once

#include <memory>
#include <string>

#include "qzble/features/record/RecordCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// Recording stream text. Each call sends exactly one piece (no answer expected) and fails with
/// the executor's error unchanged; the caller cuts a long text and marks the last piece `end`.
struct RecordService {
    explicit RecordService(std::shared_ptr<BLECommandExecutor> exec);

    void sendStreamText(const std::string& text, RecordStreamResultType resultType,
                        RecordStreamSendStatus sendStatus, bool needTail) const;

    std::shared_ptr<BLECommandExecutor> exec;
    RecordCommandBuilder b;
};

}  // namespace qzble
