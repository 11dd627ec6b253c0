#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/TimeZone.hpp"

namespace qzble {

/// Builder of the fixed system commands that open and maintain a connection. Keeps no state
/// besides the calendar that `currentTime` reads the date with.
struct BLECommandBuilder {
    /// Date fields as a calendar supplies them; a field it does not supply is absent.
    struct DateComponents {
        std::optional<std::int64_t> year;
        std::optional<std::int64_t> month;
        std::optional<std::int64_t> day;
        std::optional<std::int64_t> hour;
        std::optional<std::int64_t> minute;
        std::optional<std::int64_t> second;

        friend bool operator==(const DateComponents&, const DateComponents&) = default;
    };
    /// A calendar: the date fields of an instant, read in the given time zone.
    using Calendar = std::function<DateComponents(std::chrono::system_clock::time_point, const TimeZone&)>;

    /// The Gregorian calendar, reading the fields through the zone's IANA rules.
    static Calendar gregorianCalendar();

    explicit BLECommandBuilder(Calendar calendar) : calendar(std::move(calendar)) {}

    Calendar calendar;

    /// A command whose data is exactly `frame`, with a time-out of 5 seconds.
    static BLECommand fixedCommand(Bytes frame, bool requiresPacketizing, bool expectsResponse,
                                   std::optional<std::uint8_t> expectedResponseHeader,
                                   std::optional<std::uint8_t> expectedResponseCommand);

    BLECommand bondSystem() const;
    BLECommand batteryLevel() const;
    BLECommand temperatureVersion() const;
    BLECommand classicBluetoothConnectionStatus() const;
    BLECommand deviceSN() const;
    BLECommand deviceSize() const;
    BLECommand phoneSystem(std::uint8_t area) const;
    /// Byte for byte the same command as `phoneSystem(area)`.
    BLECommand bindDeviceType(std::uint8_t area) const;
    BLECommand version(bool isConnectionRequest) const;
    BLECommand phoneMTU(bool isGetMtu) const;

    /// The connection (pairing) request: the first 13 user-perceived characters of the phone
    /// name and the user ID, each behind a one-byte count. Not awaited through the queue.
    BLECommand firstConnectionPairing(std::uint8_t status, const std::string& phoneName,
                                      const std::string& userID) const;
    /// `firstConnectionPairing(2, phoneName, "0")`.
    BLECommand unbindRequest(const std::string& phoneName) const;

    /// Two commands, sent in this order: the local date and time of `date` in `timeZone`, then
    /// the time zone (its offset from GMT in whole minutes and its identifier).
    std::vector<BLECommand> currentTime(std::chrono::system_clock::time_point date,
                                        const TimeZone& timeZone) const;
};

}  // namespace qzble
