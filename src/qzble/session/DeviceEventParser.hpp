#pragma once

#include <optional>
#include <vector>

#include "qzble/model/QZBLEDeviceEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Turns one inbound notification frame into the device events it carries. Stateless: it never
/// fails, never throws on device input and keeps nothing between calls, so any thread may use it.
struct DeviceEventParser {
    /// The one event the frame itself describes, if any.
    std::optional<QZBLEDeviceEvent> parse(ByteView frame) const;
    /// The frame's event followed by the events the settings and action rules add (zero to three).
    std::vector<QZBLEDeviceEvent> parseEvents(ByteView frame) const;
};

}  // namespace qzble
