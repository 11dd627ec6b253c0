#pragma once

#include <functional>
#include <memory>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class FileTransChannelService;
class BLECommandExecutor;
class DeviceAudioStreamOwnershipRouter;

/// The device's audio streams. Its operations are not built yet; the session holds it so that
/// hosts reach it in one place.
class DeviceAudioStreamService {
  public:
    using RawDataStream = std::function<async::AsyncStream<Bytes>()>;

    DeviceAudioStreamService(RawDataStream rawDataStream, std::shared_ptr<FileTransChannelService> fileTrans,
                             std::shared_ptr<BLECommandExecutor> executor,
                             std::shared_ptr<DeviceAudioStreamOwnershipRouter> ownershipRouter)
        : rawDataStream_(std::move(rawDataStream)),
          fileTrans_(std::move(fileTrans)),
          executor_(std::move(executor)),
          ownershipRouter_(std::move(ownershipRouter)) {}
    DeviceAudioStreamService(const DeviceAudioStreamService&) = delete;
    DeviceAudioStreamService& operator=(const DeviceAudioStreamService&) = delete;

    const std::shared_ptr<DeviceAudioStreamOwnershipRouter>& ownershipRouter() const {
        return ownershipRouter_;
    }

  private:
    RawDataStream rawDataStream_;
    std::shared_ptr<FileTransChannelService> fileTrans_;
    std::shared_ptr<BLECommandExecutor> executor_;
    std::shared_ptr<DeviceAudioStreamOwnershipRouter> ownershipRouter_;
};

}  // namespace qzble
