#pragma once

#include <optional>

#include "qzble/link/BLEFrame.hpp"
#include "qzble/link/BLEFrameParser.hpp"
#include "qzble/session/DeviceInfoResponse.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Decodes the device's information answers. Pure: no state, no log, no error. Offsets count
/// from the frame's first byte; a frame that is too short for its layout, or not an information
/// answer, gives nothing so that the caller can offer it to its other consumers.
struct DeviceInfoResponseParser {
    explicit DeviceInfoResponseParser(BLEFrameParser frameParser = {}) : frameParser(frameParser) {}

    BLEFrameParser frameParser;

    std::optional<DeviceInfoResponse> parse(ByteView data) const;
    /// Reads only the header, the command byte and the raw bytes of the frame.
    std::optional<DeviceInfoResponse> parse(const BLEFrame& frame) const;
};

}  // namespace qzble
