#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace qzble {

/// One holder's claim on the file-trans channel; released once, by its holder.
class FileTransChannelLease {
  public:
    using ReleaseHandler = std::function<void(bool disableTransport)>;

    explicit FileTransChannelLease(ReleaseHandler releaseHandler)
        : releaseHandler_(std::move(releaseHandler)) {}
    FileTransChannelLease(const FileTransChannelLease&) = delete;
    FileTransChannelLease& operator=(const FileTransChannelLease&) = delete;

    /// The first call runs the release handler; later calls do nothing.
    void release(bool disableTransport) {
        ReleaseHandler handler;
        {
            std::lock_guard guard(lock_);
            if (didRelease_) return;
            didRelease_ = true;
            handler = std::move(releaseHandler_);
        }
        if (handler) handler(disableTransport);
    }

    bool didRelease() const {
        std::lock_guard guard(lock_);
        return didRelease_;
    }

  private:
    mutable std::mutex lock_;
    ReleaseHandler releaseHandler_;
    bool didRelease_ = false;
};

}  // namespace qzble
