#pragma once

#include <cstdint>

namespace qzble {

/// The device's charge as it reports it.
struct QZBattery {
    std::int64_t percent = 0;
    friend bool operator==(const QZBattery&, const QZBattery&) = default;
};

}  // namespace qzble
