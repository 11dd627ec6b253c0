#include "qzble/channels/filetrans/FileTransChannelService.hpp"

#include <utility>

#include "qzble/channels/filetrans/FileTransChannelCoordinator.hpp"

namespace qzble {

FileTransChannelService::FileTransChannelService(std::shared_ptr<FileTransChannelHandler> handler,
                                                 bool isEnabledByConfiguration)
    : coordinator_(std::make_shared<FileTransChannelCoordinator>(std::move(handler), isEnabledByConfiguration,
                                                                 kWatchdogTimeoutNanoseconds)) {}

void FileTransChannelService::setTerminalHandler(std::function<void()> handler) {
    coordinator_->setTerminalHandler(std::move(handler));
}

}  // namespace qzble
