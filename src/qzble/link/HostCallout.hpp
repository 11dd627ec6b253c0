#pragma once

#include <string>

#include "qzble/model/QZBLELogger.hpp"

namespace qzble {

// Host code (the logger, handlers) is called on the transport's queue. A throw from it must not
// unwind through the queue into std::terminate, nor stop the link's own work: it is dropped here.

/// Writes one line; a logger that throws loses the line.
void logSafely(QZBLELogger& logger, QZBLELogLevel level, const std::string& message) noexcept;
void logSafely(QZBLELogger& logger, QZBLELogLevel level, const std::string& tag,
               const std::string& message) noexcept;

/// Whether the logger keeps `level`; a logger that throws here is asked to log the line anyway.
bool isLoggableSafely(const QZBLELogger& logger, QZBLELogLevel level) noexcept;

/// Calls a host handler; a throw is reported to `logger` (as a warning naming `what`) and dropped.
template <class Handler, class... Args>
void callHostSafely(QZBLELogger& logger, const char* what, const Handler& handler,
                    const Args&... args) noexcept {
    try {
        handler(args...);
    } catch (...) {
        logSafely(logger, QZBLELogLevel::warning, std::string(what) + " threw; ignored");
    }
}

}  // namespace qzble
