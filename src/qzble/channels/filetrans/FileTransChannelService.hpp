#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace qzble {

class FileTransChannelHandler;
class FileTransChannelCoordinator;

/// A session's file-trans side channel, over its coordinator. The public enable, disable and
/// write operations are not built yet.
class FileTransChannelService {
  public:
    static constexpr std::uint64_t kWatchdogTimeoutNanoseconds = 10'000'000'000;

    FileTransChannelService(std::shared_ptr<FileTransChannelHandler> handler, bool isEnabledByConfiguration);

    const std::shared_ptr<FileTransChannelCoordinator>& coordinator() const { return coordinator_; }
    /// Stores the action the coordinator runs once when its watchdog ends the channel.
    void setTerminalHandler(std::function<void()> handler);

  private:
    std::shared_ptr<FileTransChannelCoordinator> coordinator_;
};

}  // namespace qzble
