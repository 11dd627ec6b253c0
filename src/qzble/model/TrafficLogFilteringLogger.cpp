/*
 * Forwards log lines and loggability checks to the base logger only while the switch is on and a
 * base is set. Otherwise every line is dropped and isLoggable is false.
 */
#include "qzble/model/TrafficLogFilteringLogger.hpp"

namespace qzble {

void TrafficLogFilteringLogger::log(QZBLELogLevel level, const std::string& message) {
    if (!isEnabled || !base) return;
    base->log(level, kDefaultTag, message);
}

void TrafficLogFilteringLogger::log(QZBLELogLevel level, const std::string& tag, const std::string& message) {
    if (!isEnabled || !base) return;
    base->log(level, tag, message);
}

bool TrafficLogFilteringLogger::isLoggable(QZBLELogLevel level) const {
    return isEnabled && base && base->isLoggable(level);
}

}  // namespace qzble
