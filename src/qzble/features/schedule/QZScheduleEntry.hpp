#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qzble {

/// One schedule item; the host owns the items and their identifiers.
struct QZScheduleEntry {
    std::uint64_t id = 0;
    /// The item's time in seconds; its epoch and zone are the host's.
    std::uint32_t timeSeconds = 0;
    /// At most 255 UTF-8 bytes.
    std::string content;

    friend bool operator==(const QZScheduleEntry&, const QZScheduleEntry&) = default;
};

/// What a schedule frame asks the device to do with its item.
enum class QZScheduleOperation : std::uint8_t {
    create = 1,
    update = 2,
    delete_ = 3,
};

std::uint8_t rawValue(QZScheduleOperation operation);
std::optional<QZScheduleOperation> fromRawQZScheduleOperation(std::uint8_t raw);

}  // namespace qzble
