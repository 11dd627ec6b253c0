/*
 * Lets one lease at a time own call recording. Acquiring stores a fresh random owner ID, or
 * returns nullptr while one is held. The lease's release clears the ID only if it still matches.
 */
#include "qzble/channels/audio/DeviceAudioStreamOwnershipRouter.hpp"

namespace qzble {

void DeviceAudioStreamOwnershipLease::release() {
    std::function<void()> handler;
    {
        std::lock_guard guard(lock_);
        // Makes release run its handler at most once, and the handler runs outside the lock.
        if (didRelease_) return;
        didRelease_ = true;
        handler = std::move(releaseHandler_);
    }
    if (handler) handler();
}

std::shared_ptr<DeviceAudioStreamOwnershipLease>
DeviceAudioStreamOwnershipRouter::acquireCallRecordingOwnership() {
    const UUID owner = UUID::random();
    {
        std::lock_guard guard(lock_);
        if (callRecordingOwner_) return nullptr;
        callRecordingOwner_ = owner;
    }
    // Held weakly, so a lease does not keep the router alive; a release after the router is gone
    // does nothing.
    std::weak_ptr<DeviceAudioStreamOwnershipRouter> weakRouter = weak_from_this();
    return std::make_shared<DeviceAudioStreamOwnershipLease>([weakRouter, owner] {
        if (auto router = weakRouter.lock()) router->releaseCallRecordingOwnership(owner);
    });
}

void DeviceAudioStreamOwnershipRouter::releaseCallRecordingOwnership(const UUID& owner) {
    std::lock_guard guard(lock_);
    if (callRecordingOwner_ == owner) callRecordingOwner_.reset();
}

}  // namespace qzble
