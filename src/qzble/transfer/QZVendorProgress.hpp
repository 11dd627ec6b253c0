/*
 * Defines the status of a host-driven vendor operation and a progress record. The record pairs a
 * status with a number and an optional message, and defaults to idle, zero and no message.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qzble {

/// Where a host-driven vendor operation stands.
enum class QZVendorOperationStatus {
    idle,
    preparing,
    waitingForDevice,
    transferring,
    rebooting,
    completed,
    failed,
    disconnected,
    timedOut,
    cancelled,
};

std::string_view toString(QZVendorOperationStatus value);
std::optional<QZVendorOperationStatus> QZVendorOperationStatusFromString(std::string_view text);

struct QZVendorProgress {
    QZVendorOperationStatus status = QZVendorOperationStatus::idle;
    // No range is enforced on this value here.
    double progress = 0.0;
    std::optional<std::string> message;
    friend bool operator==(const QZVendorProgress&, const QZVendorProgress&) = default;
};

}  // namespace qzble
