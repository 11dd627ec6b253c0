/*
 * Turns a raw screen-shape number into its shape.
 */
#include "qzble/model/QZDeviceCapabilities.hpp"

namespace qzble {

std::optional<QZScreenShape> fromRawQZScreenShape(std::int64_t raw) {
    switch (raw) {
        case 0:
            return QZScreenShape::round;
        case 1:
            return QZScreenShape::square;
        case 2:
            return QZScreenShape::rectangle;
        // 255 stands for unknown; values from 3 to 254 are rejected rather than mapped to it.
        case 255:
            return QZScreenShape::unknown;
        default:
            return std::nullopt;
    }
}

}  // namespace qzble
