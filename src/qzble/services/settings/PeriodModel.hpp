#pragma once

#include <cstdint>

namespace qzble {

/// One menstrual period as the host keeps it.
struct PeriodModel {
    /// Kind of the period; 0 to 3 have device codes of their own, any other kind is sent as 0.
    std::uint8_t type = 0;
    /// Seconds since 1970-01-01 00:00 UTC.
    double startTime = 0.0;
    double endTime = 0.0;

    friend bool operator==(const PeriodModel&, const PeriodModel&) = default;
};

}  // namespace qzble
