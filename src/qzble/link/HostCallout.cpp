/*
 * Wraps host logger calls so that no exception escapes these noexcept functions. On a throw, lines
 * are lost and `isLoggableSafely` answers true.
 */
#include "qzble/link/HostCallout.hpp"

namespace qzble {

void logSafely(QZBLELogger& logger, QZBLELogLevel level, const std::string& message) noexcept {
    try {
        logger.log(level, message);
    } catch (...) {
    }
}

void logSafely(QZBLELogger& logger, QZBLELogLevel level, const std::string& tag,
               const std::string& message) noexcept {
    try {
        logger.log(level, tag, message);
    } catch (...) {
    }
}

bool isLoggableSafely(const QZBLELogger& logger, QZBLELogLevel level) noexcept {
    try {
        return logger.isLoggable(level);
    } catch (...) {
        return true;
    }
}

}  // namespace qzble
