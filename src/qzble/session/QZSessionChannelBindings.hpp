#pragma once

#include <memory>

#include "qzble/channels/payment/QZFileTransService.hpp"
#include "qzble/channels/payment/QZPaymentTransportCoordinator.hpp"
#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

class FileTransChannelService;
class QZSessionPaymentFileSender;
class TransferEngine;

/// The small functions a session builds once to join its payment transport to the file-trans
/// channel and to its transfer engine. Each captures only what it names.
namespace QZSessionChannelBindings {

/// Sends one payment file through the sender; "payment file transport unavailable" until the
/// session has attached its engine.
QZPaymentTransportCoordinator::SendFile sendFile(QZBLESessionID sessionID,
                                                 std::shared_ptr<QZSessionPaymentFileSender> sender);
/// Throws `disconnectedDuringCommand` once the channel has seen the session end.
QZPaymentTransportCoordinator::EnsureFileTransAvailable ensureFileTransAvailable(
    std::shared_ptr<FileTransChannelService> channel);
/// Runs an operation in the channel's turn.
QZPaymentTransportCoordinator::PerformWatchedFileTransOperation performWatchedFileTransOperation(
    std::shared_ptr<FileTransChannelService> channel);
/// Takes a channel lease whose release hands it back to the coordinator.
QZFileTransService::AcquireChannelLease acquireChannelLease(std::shared_ptr<FileTransChannelService> channel);
/// Attaches the session's engine to the sender.
std::function<void(std::shared_ptr<TransferEngine>)> attachTransferEngine(
    std::shared_ptr<QZSessionPaymentFileSender> sender);

}  // namespace QZSessionChannelBindings

}  // namespace qzble
