#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "qzble/model/HealthSyncData.hpp"
#include "qzble/model/QZHealthSleepProtocol.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/Calendar.hpp"

namespace qzble {

/// Turns one inbound standard frame into typed health records (up to four per frame). Device
/// dates are read in `calendar` with the year 2000 plus the year byte; live values are stamped
/// with `currentTimeSeconds()`; sleep records get their day by `sleepProtocol`. Never fails: a
/// frame it does not understand, or one too short for its record, gives an empty list.
///
/// Immutable; usable from any thread at once (`currentTimeSeconds` must allow that too).
struct HealthSyncDataParser {
    Calendar calendar;
    std::function<std::int64_t()> currentTimeSeconds;
    QZHealthSleepProtocol sleepProtocol = QZHealthSleepProtocol::unknown;

    /// Without a time source, the library clock's whole seconds since 1970 (truncated).
    explicit HealthSyncDataParser(Calendar calendar,
                                  QZHealthSleepProtocol sleepProtocol = QZHealthSleepProtocol::unknown,
                                  std::function<std::int64_t()> currentTimeSeconds = nullptr);

    /// The library clock's whole seconds since 1970.
    static std::int64_t defaultCurrentTimeSeconds();

    std::vector<HealthSyncData> parse(ByteView frame) const;
};

}  // namespace qzble
