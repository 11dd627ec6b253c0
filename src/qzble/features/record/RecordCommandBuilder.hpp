#pragma once

#include <cstdint>
#include <vector>

#include <string>

#include "qzble/features/record/RecordEvent.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Commands and device frames of the recording stream text (extended command 0x17, keys 0x01, 0x02).
struct RecordCommandBuilder {
    /// One piece of stream text (0x17 key 0x01), always cut into packets; expects no answer. The
    /// two flags are independent: `needTail` is sent as given whatever `sendStatus` is.
    BLECommand sendStreamText(const std::string& text, RecordStreamResultType resultType,
                              RecordStreamSendStatus sendStatus, bool needTail) const;

    /// Decodes one inbound frame; an empty list for anything that is not a recording report.
    static std::vector<RecordEvent> parseResponse(ByteView frame);
};

}  // namespace qzble
