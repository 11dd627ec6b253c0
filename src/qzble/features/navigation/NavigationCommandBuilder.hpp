#pragma once

#include <cstdint>
#include <vector>

#include "qzble/features/navigation/QZNavigationEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Commands and device frames of navigation (extended command 0x09, and 0x17 key 0x04).
struct NavigationCommandBuilder {
    /// Decodes one inbound frame; an empty list for anything that is not a navigation report.
    static std::vector<QZNavigationEvent> parseResponse(ByteView frame);
};

}  // namespace qzble
