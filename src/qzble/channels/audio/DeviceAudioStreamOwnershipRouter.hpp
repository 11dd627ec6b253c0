#pragma once

#include <mutex>
#include <optional>

#include "qzble/support/UUID.hpp"

namespace qzble {

/// Which reader owns the device's audio packets: the call recording, when one runs; none at
/// first. Shared by a session's audio-stream and call-recording services.
class DeviceAudioStreamOwnershipRouter {
  public:
    std::optional<UUID> callRecordingOwner() const {
        std::lock_guard guard(lock_);
        return callRecordingOwner_;
    }

  private:
    mutable std::mutex lock_;
    std::optional<UUID> callRecordingOwner_;
};

}  // namespace qzble
