/*
 * Names the log levels and gives the logger's default tagged formatting and filter.
 */
#include "qzble/model/QZBLELogger.hpp"

#include <array>

#include "qzble/support/EnumNames.hpp"

namespace qzble {

namespace {
// Ordered as the enum declares its levels, since toString indexes by the underlying value.
constexpr std::array<std::string_view, 4> kLevelNames{"debug", "info", "warning", "error"};
}

std::string_view toString(QZBLELogLevel level) {
    return kLevelNames[static_cast<std::size_t>(level)];
}

std::optional<QZBLELogLevel> QZBLELogLevelFromString(std::string_view text) {
    return enumFromName<QZBLELogLevel>(kLevelNames, text);
}

void QZBLELogger::log(QZBLELogLevel level, const std::string& tag, const std::string& message) {
    std::string line;
    // Three extra characters for "[" and "] ": tag "GATT" with message "ok" gives "[GATT] ok".
    line.reserve(tag.size() + message.size() + 3);
    line.append("[").append(tag).append("] ").append(message);
    log(level, line);
}

bool QZBLELogger::isLoggable(QZBLELogLevel) const {
    return true;
}

}  // namespace qzble
