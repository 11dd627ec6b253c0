#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "qzble/session/QZRawDataHub.hpp"

namespace qzble {

class FileTransChannelService;
class DeviceAudioStreamService;
class DeviceAudioStreamOwnershipRouter;

/// Call recording. Starting a recording is not built yet; the service records the session's end,
/// after which no recording can start.
class QZCallRecordingService {
  public:
    using RawDataStream = std::function<std::shared_ptr<QZRawDataSubscription>(
        std::int64_t capacity, QZRawDataHub::Filter filter, QZRawDataHub::DropNotice onDropped)>;
    /// Sleeps for the given seconds; throws when the calling task is cancelled.
    using Sleep = std::function<void(double seconds)>;

    QZCallRecordingService(RawDataStream rawDataStream, std::shared_ptr<FileTransChannelService> fileTrans,
                           std::shared_ptr<DeviceAudioStreamService> deviceAudioStream,
                           std::shared_ptr<DeviceAudioStreamOwnershipRouter> ownershipRouter, Sleep sleep)
        : rawDataStream_(std::move(rawDataStream)),
          fileTrans_(std::move(fileTrans)),
          deviceAudioStream_(std::move(deviceAudioStream)),
          ownershipRouter_(std::move(ownershipRouter)),
          sleep_(std::move(sleep)) {}
    QZCallRecordingService(const QZCallRecordingService&) = delete;
    QZCallRecordingService& operator=(const QZCallRecordingService&) = delete;

    /// Marks the session gone; a running recording would end as disconnected.
    void handleSessionDisconnected() {
        std::lock_guard guard(lock_);
        sessionDisconnected_ = true;
    }
    bool sessionDisconnected() const {
        std::lock_guard guard(lock_);
        return sessionDisconnected_;
    }
    const std::shared_ptr<DeviceAudioStreamOwnershipRouter>& ownershipRouter() const {
        return ownershipRouter_;
    }

  private:
    RawDataStream rawDataStream_;
    std::shared_ptr<FileTransChannelService> fileTrans_;
    std::shared_ptr<DeviceAudioStreamService> deviceAudioStream_;
    std::shared_ptr<DeviceAudioStreamOwnershipRouter> ownershipRouter_;
    Sleep sleep_;
    mutable std::mutex lock_;
    bool sessionDisconnected_ = false;
};

}  // namespace qzble
