#pragma once

#include <memory>
#include <string>

#include "qzble/model/QZBLELogger.hpp"

namespace qzble::detail {

/// One line to the host's logger; a logger that throws loses the line, never the caller.
inline void logLine(const std::shared_ptr<QZBLELogger>& logger, QZBLELogLevel level,
                    const std::string& message) {
    if (!logger) return;
    try {
        logger->log(level, message);
    } catch (...) {
    }
}

}  // namespace qzble::detail
