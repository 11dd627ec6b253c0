#pragma once

#include <optional>
#include <string>

#include "qzble/model/QZBLELogger.hpp"
#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

/// One log line as an event carries it.
struct QZBLELog {
    std::optional<QZBLESessionID> sessionID;  // the device session the line belongs to, if any
    QZBLELogLevel level = QZBLELogLevel::debug;
    std::string message;

    friend bool operator==(const QZBLELog&, const QZBLELog&) = default;
};

}  // namespace qzble
