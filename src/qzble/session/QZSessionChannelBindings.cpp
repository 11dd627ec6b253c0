/*
 * Builds the small closures a session hands to its payment transport, file-trans service and
 * sender. Each lambda takes ownership of the shared pointer (and session ID) it is given and
 * forwards each call to the sender or to the channel's coordinator. The coordinator is fetched
 * from the channel on every call, except that each lease keeps the one it was acquired from.
 */
#include "qzble/session/QZSessionChannelBindings.hpp"

#include <utility>

#include "qzble/channels/filetrans/FileTransChannelCoordinator.hpp"
#include "qzble/channels/filetrans/FileTransChannelLease.hpp"
#include "qzble/channels/filetrans/FileTransChannelService.hpp"
#include "qzble/channels/payment/QZSessionPaymentFileSender.hpp"

namespace qzble::QZSessionChannelBindings {

QZPaymentTransportCoordinator::SendFile sendFile(QZBLESessionID sessionID,
                                                 std::shared_ptr<QZSessionPaymentFileSender> sender) {
    // The session ID is captured by value, so every send made through this closure is tagged with
    // the session that built it.
    return [sessionID = std::move(sessionID), sender = std::move(sender)](
               const QZFileTransSendRequest& request) { sender->send(request, sessionID); };
}

QZPaymentTransportCoordinator::EnsureFileTransAvailable ensureFileTransAvailable(
    std::shared_ptr<FileTransChannelService> channel) {
    return [channel = std::move(channel)] { channel->coordinator()->ensureSessionConnected(); };
}

QZPaymentTransportCoordinator::PerformWatchedFileTransOperation performWatchedFileTransOperation(
    std::shared_ptr<FileTransChannelService> channel) {
    return [channel = std::move(channel)](const std::function<void()>& operation) {
        channel->coordinator()->performWatchedOperation(operation);
    };
}

QZFileTransService::AcquireChannelLease acquireChannelLease(
    std::shared_ptr<FileTransChannelService> channel) {
    return [channel = std::move(channel)] {
        // Fetched once per lease and captured by the release lambda, so a lease's acquire and
        // release always go to the same coordinator object.
        auto coordinator = channel->coordinator();
        coordinator->acquireLease();
        return std::make_shared<FileTransChannelLease>(
            [coordinator](bool disableTransport) { coordinator->releaseLease(disableTransport); });
    };
}

std::function<void(std::shared_ptr<TransferEngine>)> attachTransferEngine(
    std::shared_ptr<QZSessionPaymentFileSender> sender) {
    return [sender = std::move(sender)](std::shared_ptr<TransferEngine> engine) {
        sender->attach(std::move(engine));
    };
}

}  // namespace qzble::QZSessionChannelBindings
