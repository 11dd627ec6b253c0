#pragma once

#include <optional>

#include "qzble/model/QZMediaControlEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// The session's media feature service.
class MediaService {
public:
    /// Decodes the device's media-control answer or report; nothing for any other frame.
    static std::optional<QZMediaControlEvent> parseControlResponse(ByteView frame);
};

}  // namespace qzble
