/*
 * Maps the central manager's raw state onto a scan decision and keeps the two request flags in
 * step with it. A new request marks itself pending and not started, then takes the same path as
 * any later state change.
 */
#include "qzble/link/CoreBluetoothScanRequestState.hpp"

namespace qzble {

namespace {
constexpr std::int64_t kUnknown = 0;
constexpr std::int64_t kResetting = 1;
constexpr std::int64_t kUnauthorized = 3;
constexpr std::int64_t kPoweredOn = 5;
}  // namespace

CoreBluetoothScanRequestState::Decision CoreBluetoothScanRequestState::request(std::int64_t centralState) {
    isPending = true;
    hasStarted = false;
    return stateDidUpdate(centralState);
}

CoreBluetoothScanRequestState::Decision CoreBluetoothScanRequestState::stateDidUpdate(
    std::int64_t centralState) {
    switch (centralState) {
        // Unknown and resetting leave both flags as they are, so the request stays pending for a
        // later update.
        case kUnknown:
        case kResetting:
            return Decision::wait;
        case kUnauthorized:
            isPending = false;
            hasStarted = false;
            return Decision::permissionDenied;
        case kPoweredOn:
            hasStarted = true;
            return Decision::start;
        // Unsupported, powered off and any unlisted value end the request: for example, state 4
        // clears both flags and returns unavailable.
        default:
            isPending = false;
            hasStarted = false;
            return Decision::unavailable;
    }
}

}  // namespace qzble
