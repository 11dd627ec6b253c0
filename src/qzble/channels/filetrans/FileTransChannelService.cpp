/*
 * Forwards each public call to a coordinator built here with the fixed watchdog time of
 * 10'000'000'000 nanoseconds, ten seconds. The service keeps no state of its own, so every call
 * blocks and throws as the coordinator's does.
 */
#include "qzble/channels/filetrans/FileTransChannelService.hpp"

#include <utility>

#include "qzble/channels/filetrans/FileTransChannelCoordinator.hpp"

namespace qzble {

// The coordinator is held by shared pointer so that holders of coordinator() take leases and run
// watched operations on this same state.
FileTransChannelService::FileTransChannelService(std::shared_ptr<FileTransChannelHandler> handler,
                                                 bool isEnabledByConfiguration)
    : coordinator_(std::make_shared<FileTransChannelCoordinator>(std::move(handler), isEnabledByConfiguration,
                                                                 kWatchdogTimeoutNanoseconds)) {}

void FileTransChannelService::enable() {
    coordinator_->enable();
}

void FileTransChannelService::disable() {
    coordinator_->disable();
}

void FileTransChannelService::write(const Bytes& data, std::int64_t splitNumber) {
    coordinator_->write(data, splitNumber);
}

// Reaches the same coordinator call as write, with the bytes and split number passed on unchanged.
void FileTransChannelService::writeBytes(const Bytes& bytes, std::int64_t splitNum) {
    coordinator_->write(bytes, splitNum);
}

void FileTransChannelService::setTerminalHandler(std::function<void()> handler) {
    coordinator_->setTerminalHandler(std::move(handler));
}

}  // namespace qzble
