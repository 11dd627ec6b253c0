#pragma once

#include <functional>
#include <string>

namespace qzble {

/// Asks the host's is-device-bound callback. The callback is host code: a missing one, or one
/// that throws, counts as "not bound" so that the handshake and the initialization keep going.
inline bool askIsDeviceBound(const std::function<bool(const std::string&)>& isDeviceBound,
                             const std::string& deviceID) noexcept {
    if (!isDeviceBound) return false;
    try {
        return isDeviceBound(deviceID);
    } catch (...) {
        return false;
    }
}

}  // namespace qzble
