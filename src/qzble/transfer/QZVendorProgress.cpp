/*
 * Converts a vendor operation status to its case name and back. Parsing tries each status in turn
 * and compares names, so both directions rest on the one switch in `toString`.
 */
#include "qzble/transfer/QZVendorProgress.hpp"

namespace qzble {

std::string_view toString(QZVendorOperationStatus value) {
    switch (value) {
        case QZVendorOperationStatus::idle:
            return "idle";
        case QZVendorOperationStatus::preparing:
            return "preparing";
        case QZVendorOperationStatus::waitingForDevice:
            return "waitingForDevice";
        case QZVendorOperationStatus::transferring:
            return "transferring";
        case QZVendorOperationStatus::rebooting:
            return "rebooting";
        case QZVendorOperationStatus::completed:
            return "completed";
        case QZVendorOperationStatus::failed:
            return "failed";
        case QZVendorOperationStatus::disconnected:
            return "disconnected";
        case QZVendorOperationStatus::timedOut:
            return "timedOut";
        case QZVendorOperationStatus::cancelled:
            return "cancelled";
    }
    // Reached only for a value that matches no enumerator, such as a cast integer; it maps to
    // "idle".
    return "idle";
}

std::optional<QZVendorOperationStatus> QZVendorOperationStatusFromString(std::string_view text) {
    // This list must name every status, or that status's name will never parse.
    for (auto value : {QZVendorOperationStatus::idle, QZVendorOperationStatus::preparing,
                       QZVendorOperationStatus::waitingForDevice, QZVendorOperationStatus::transferring,
                       QZVendorOperationStatus::rebooting, QZVendorOperationStatus::completed,
                       QZVendorOperationStatus::failed, QZVendorOperationStatus::disconnected,
                       QZVendorOperationStatus::timedOut, QZVendorOperationStatus::cancelled}) {
        // The comparison is exact and case-sensitive: "Idle" or an empty text gives `nullopt`.
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

}  // namespace qzble
