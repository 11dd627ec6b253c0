#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "qzble/support/Bytes.hpp"

namespace qzble {

class FileTransChannelHandler;
class FileTransChannelCoordinator;

/// A session's file-trans side channel, the public face of its coordinator: the host (and the
/// device audio streams) own it through `enable()` and `disable()`; leases and watched operations
/// go to the coordinator directly. Every operation blocks and throws as the coordinator's does.
class FileTransChannelService {
  public:
    static constexpr std::uint64_t kWatchdogTimeoutNanoseconds = 10'000'000'000;

    FileTransChannelService(std::shared_ptr<FileTransChannelHandler> handler, bool isEnabledByConfiguration);

    void enable();
    void disable();
    /// `splitNumber` reaches the handler unchanged.
    void write(const Bytes& data, std::int64_t splitNumber);
    /// The same as `write`.
    void writeBytes(const Bytes& bytes, std::int64_t splitNum);

    const std::shared_ptr<FileTransChannelCoordinator>& coordinator() const { return coordinator_; }
    /// Stores the action the coordinator runs once, on a task of its own, when its watchdog has
    /// ended the channel (at once when that has already happened). An empty function clears it.
    void setTerminalHandler(std::function<void()> handler);

  private:
    std::shared_ptr<FileTransChannelCoordinator> coordinator_;
};

}  // namespace qzble
