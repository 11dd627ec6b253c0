#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "qzble/link/BLEFrameParser.hpp"
#include "qzble/model/HealthDataEvent.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/Calendar.hpp"

namespace qzble {

/// Decodes the device's legacy health notifications into `HealthDataEvent`s: one frame carries
/// one record, which yields one to three events. Never fails: a frame it does not understand, or
/// one too short for its record, gives an empty list.
///
/// Record times are the device's local date-time fields read in `calendar` (the phone's current
/// calendar when absent, looked up at each call); `now` answers the current moment for the year
/// of a year byte above 99 and for fields no calendar can place. Immutable; usable from any thread
/// at once as long as `now` is.
struct HealthDataResponseParser {
    BLEFrameParser fp;
    std::optional<Calendar> calendar;
    std::function<std::chrono::system_clock::time_point()> now;

    /// The phone's current calendar and the library's clock.
    HealthDataResponseParser();
    explicit HealthDataResponseParser(BLEFrameParser fp, std::optional<Calendar> calendar = std::nullopt,
                                      std::function<std::chrono::system_clock::time_point()> now = nullptr);

    /// Whether `frame` can give any event (a frame this answers false for gives none): true for
    /// the health records' commands, whatever their length.
    static bool mayDecode(const Bytes& frame);
    std::vector<HealthDataEvent> parse(ByteView data) const;
    std::vector<HealthDataEvent> parse(const BLEFrame& frame) const;
};

}  // namespace qzble
