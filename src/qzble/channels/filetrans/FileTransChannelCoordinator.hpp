#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "qzble/model/QZBLEError.hpp"

namespace qzble {

class FileTransChannelHandler;

/// Decides when the host's file-trans channel is really on: while leases are held. Channel
/// operations take turns (one at a time; a waiter fails at once when the session ends); the lock
/// guards the state only and is never held while the handler runs.
///
/// Built so far: leases, watched operations and the session's end. The public enable, disable
/// and write, and the 10 s watchdog around handler calls, are not built yet: watched operations
/// run without a time limit.
class FileTransChannelCoordinator {
  public:
    FileTransChannelCoordinator(std::shared_ptr<FileTransChannelHandler> handler,
                                bool isEnabledByConfiguration, std::uint64_t watchdogTimeoutNanoseconds);
    FileTransChannelCoordinator(const FileTransChannelCoordinator&) = delete;
    FileTransChannelCoordinator& operator=(const FileTransChannelCoordinator&) = delete;

    /// Enables the channel when it is off and counts one more lease. Throws
    /// `disconnectedDuringCommand` once the session has ended, `unsupported` while the channel is
    /// switched off, "file-trans channel handler unavailable" without a handler, or the handler's
    /// error.
    void acquireLease();
    /// Counts one lease less; the last one disables the channel when asked to. Never throws.
    void releaseLease(bool disableTransport);
    /// Runs `operation` in the channel's turn and passes its failure on.
    void performWatchedOperation(const std::function<void()>& operation);
    /// Marks the session gone (once) and fails every waiting operation.
    void handleSessionDisconnected(bool watchdogTerminal);
    /// Throws `disconnectedDuringCommand` once the session has ended.
    void ensureSessionConnected() const;
    /// Stores the action run once when a watchdog ends the channel.
    void setTerminalHandler(std::function<void()> handler);

    bool sessionDisconnected() const;
    std::int64_t leaseCount() const;
    std::uint64_t watchdogTimeoutNanoseconds() const { return watchdogTimeoutNanoseconds_; }

  private:
    std::uint64_t takeTurn();
    void releaseTurn();
    void ensureAvailableLocked() const;
    bool sameGenerationLocked(std::uint64_t generation) const;

    const std::shared_ptr<FileTransChannelHandler> handler_;
    const bool isEnabledByConfiguration_;
    const std::uint64_t watchdogTimeoutNanoseconds_;
    mutable std::mutex lock_;
    std::condition_variable_any turnFree_;
    std::int64_t leaseCount_ = 0;
    bool channelEnabled_ = false;
    bool sessionDisconnected_ = false;
    std::uint64_t generation_ = 0;
    bool operationInProgress_ = false;
    std::function<void()> terminalHandler_;
};

}  // namespace qzble
