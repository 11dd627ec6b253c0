#include "qzble/channels/filetrans/FileTransChannelCoordinator.hpp"

#include <utility>

#include "qzble/async/Task.hpp"
#include "qzble/channels/FileTransChannelHandler.hpp"

namespace qzble {

FileTransChannelCoordinator::FileTransChannelCoordinator(std::shared_ptr<FileTransChannelHandler> handler,
                                                         bool isEnabledByConfiguration,
                                                         std::uint64_t watchdogTimeoutNanoseconds)
    : handler_(std::move(handler)),
      isEnabledByConfiguration_(isEnabledByConfiguration),
      watchdogTimeoutNanoseconds_(watchdogTimeoutNanoseconds) {}

void FileTransChannelCoordinator::ensureAvailableLocked() const {
    if (sessionDisconnected_) throw QZBLEError::disconnectedDuringCommand();
    if (!isEnabledByConfiguration_) throw QZBLEError::unsupported();
    if (!handler_) throw QZBLEError::vendorFailedMessage("file-trans channel handler unavailable");
}

bool FileTransChannelCoordinator::sameGenerationLocked(std::uint64_t generation) const {
    return !sessionDisconnected_ && generation == generation_;
}

std::uint64_t FileTransChannelCoordinator::takeTurn() {
    std::unique_lock guard(lock_);
    ensureAvailableLocked();
    turnFree_.wait(guard, [&] { return !operationInProgress_ || sessionDisconnected_; });
    ensureAvailableLocked();
    operationInProgress_ = true;
    return generation_;
}

void FileTransChannelCoordinator::releaseTurn() {
    {
        std::lock_guard guard(lock_);
        operationInProgress_ = false;
    }
    turnFree_.notify_all();
}

void FileTransChannelCoordinator::acquireLease() {
    const std::uint64_t generation = takeTurn();
    try {
        bool needsEnable = false;
        {
            std::lock_guard guard(lock_);
            needsEnable = !channelEnabled_;
        }
        if (needsEnable) handler_->enable();
        std::lock_guard guard(lock_);
        ensureAvailableLocked();
        if (!sameGenerationLocked(generation)) throw QZBLEError::disconnectedDuringCommand();
        channelEnabled_ = true;
        ++leaseCount_;
    } catch (...) {
        releaseTurn();
        throw;
    }
    releaseTurn();
}

void FileTransChannelCoordinator::releaseLease(bool disableTransport) {
    std::uint64_t generation = 0;
    try {
        generation = takeTurn();
    } catch (...) {
        return;
    }
    bool disable = false;
    {
        std::lock_guard guard(lock_);
        if (sameGenerationLocked(generation) && leaseCount_ >= 1) {
            --leaseCount_;
            disable = leaseCount_ == 0 && disableTransport && channelEnabled_;
        }
    }
    if (disable) {
        try {
            handler_->disable();
            std::lock_guard guard(lock_);
            if (sameGenerationLocked(generation)) channelEnabled_ = false;
        } catch (...) {
            releaseTurn();
            handleSessionDisconnected(true);
            return;
        }
    }
    releaseTurn();
}

void FileTransChannelCoordinator::performWatchedOperation(const std::function<void()>& operation) {
    const std::uint64_t generation = takeTurn();
    try {
        operation();
        std::lock_guard guard(lock_);
        ensureAvailableLocked();
        if (!sameGenerationLocked(generation)) throw QZBLEError::disconnectedDuringCommand();
    } catch (...) {
        releaseTurn();
        throw;
    }
    releaseTurn();
}

void FileTransChannelCoordinator::handleSessionDisconnected(bool watchdogTerminal) {
    std::function<void()> notify;
    {
        std::lock_guard guard(lock_);
        if (sessionDisconnected_) return;
        ++generation_;
        leaseCount_ = 0;
        channelEnabled_ = false;
        sessionDisconnected_ = true;
        if (watchdogTerminal) notify = std::exchange(terminalHandler_, nullptr);
    }
    turnFree_.notify_all();
    if (notify) {
        // The handler ends the session; it runs on its own task, never on the caller's.
        async::Task<void>([notify = std::move(notify)] {
            try {
                notify();
            } catch (...) {
            }
        });
    }
}

void FileTransChannelCoordinator::ensureSessionConnected() const {
    std::lock_guard guard(lock_);
    if (sessionDisconnected_) throw QZBLEError::disconnectedDuringCommand();
}

void FileTransChannelCoordinator::setTerminalHandler(std::function<void()> handler) {
    std::lock_guard guard(lock_);
    terminalHandler_ = std::move(handler);
}

bool FileTransChannelCoordinator::sessionDisconnected() const {
    std::lock_guard guard(lock_);
    return sessionDisconnected_;
}

std::int64_t FileTransChannelCoordinator::leaseCount() const {
    std::lock_guard guard(lock_);
    return leaseCount_;
}

}  // namespace qzble
