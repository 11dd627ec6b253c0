#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "qzble/support/UUID.hpp"

namespace qzble {

/// A claim that is given back once: `release()` runs the release handler the first time only,
/// outside the lease's lock; destroying an unreleased lease releases it.
class DeviceAudioStreamOwnershipLease {
  public:
    explicit DeviceAudioStreamOwnershipLease(std::function<void()> releaseHandler)
        : releaseHandler_(std::move(releaseHandler)) {}
    ~DeviceAudioStreamOwnershipLease() { release(); }
    DeviceAudioStreamOwnershipLease(const DeviceAudioStreamOwnershipLease&) = delete;
    DeviceAudioStreamOwnershipLease& operator=(const DeviceAudioStreamOwnershipLease&) = delete;

    void release();

  private:
    std::mutex lock_;
    std::function<void()> releaseHandler_;
    bool didRelease_ = false;
};

/// Who owns the device's call-recording streams: at most one call-recording operation at a time;
/// none at first. One per session, shared by its audio-stream and call-recording services. Any
/// thread may call in.
class DeviceAudioStreamOwnershipRouter
    : public std::enable_shared_from_this<DeviceAudioStreamOwnershipRouter> {
  public:
    /// A lease on the call-recording streams, or nothing while another owner holds them. Build
    /// the router with `std::make_shared`: the lease refers back to it weakly.
    std::shared_ptr<DeviceAudioStreamOwnershipLease> acquireCallRecordingOwnership();
    /// Clears the owner only when it is `owner`.
    void releaseCallRecordingOwnership(const UUID& owner);

    std::optional<UUID> callRecordingOwner() const {
        std::lock_guard guard(lock_);
        return callRecordingOwner_;
    }

  private:
    mutable std::mutex lock_;
    std::optional<UUID> callRecordingOwner_;
};

/// An observation's ownership: it leaves call-recording streams to the call recording.
struct DeviceAudioStreamGenericOwnership {
    bool suppressesCallRecording = true;
    std::shared_ptr<DeviceAudioStreamOwnershipLease> lease;
};

}  // namespace qzble
