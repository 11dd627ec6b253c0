#pragma once

#include <cstdint>

namespace qzble {

/// Whether a requested scan waits for the radio or has started. `centralState` values are the
/// central manager's raw states: 0 not yet determined, 1 resetting, 2 unsupported,
/// 3 unauthorized, 4 powered off, 5 powered on. Confined to the transport's queue; no lock.
class CoreBluetoothScanRequestState {
  public:
    /// What the transport must do with a scan request.
    enum class Decision {
        /// Fail the scan with the permission error.
        permissionDenied,
        /// Fail the scan with the Bluetooth-unavailable error.
        unavailable,
        /// Keep the request until the central reports a usable state.
        wait,
        /// Start the platform scan now.
        start,
    };

    /// A scan has been requested and is still wanted.
    bool isPending = false;
    /// The platform scan of that request has been started.
    bool hasStarted = false;

    /// Called when a scan is requested.
    Decision request(std::int64_t centralState);
    /// Called for a pending, not yet started request when the central's state changes.
    Decision stateDidUpdate(std::int64_t centralState);
};

}  // namespace qzble
