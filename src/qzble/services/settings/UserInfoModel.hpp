#pragma once

#include <cstdint>

namespace qzble {

/// The legacy user-info record.
struct UserInfoModel {
    /// Seconds since 1970-01-01 00:00 UTC.
    double birthday = 0.0;
    /// Centimetres.
    std::uint8_t height = 0;
    /// Kilograms.
    std::uint8_t weight = 0;
    /// Distance unit code.
    std::uint8_t unit = 0;
    /// Daily step goal.
    std::int64_t goalNum = 0;
    std::uint8_t temperatureUnit = 0;
    std::uint8_t energyUnit = 0;
    std::uint8_t gender = 0;
    std::int64_t userCRC = 0;
    bool isSendCRC = false;

    friend bool operator==(const UserInfoModel&, const UserInfoModel&) = default;
};

}  // namespace qzble
