/*
 * Thin front over the transfer engine and the executor. `start` passes a request through
 * unchanged, and `sendFile` builds a one-file request before starting it. `queryAvailableMemory`
 * sends the query and returns without waiting for the figure.
 */
#include "qzble/install/TransferService.hpp"

#include "qzble/features/extras/ExtrasCommandBuilder.hpp"
#include "qzble/install/detail/InstallSupport.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "qzble/transfer/TransferRequest.hpp"
#include "qzble/transfer/TransferTaskID.hpp"

namespace qzble {

async::AsyncThrowingStream<QZTransferProgress> TransferService::start(const TransferRequest& request) const {
    return transferEngine_->start(request);
}

async::AsyncThrowingStream<QZTransferProgress> TransferService::sendFile(
    const std::string& path, QZTransferKind kind, QZTransferAdapterKind adapter, std::int64_t totalBytes,
    std::optional<std::string> remoteFileName) const {
    // The fields are positional, so their order must follow `TransferRequest`'s declaration; every
    // field after the remote file name has the same value on every call.
    const TransferRequest request{transferTaskID(std::string(toString(kind)) + "-"),
                                  sessionID_,
                                  kind,
                                  adapter,
                                  path,
                                  totalBytes,
                                  std::move(remoteFileName),
                                  std::nullopt,
                                  std::nullopt,
                                  1,
                                  true,
                                  std::nullopt,
                                  std::nullopt,
                                  std::nullopt};
    return transferEngine_->start(request);
}

void TransferService::queryAvailableMemory(QZAvailableMemoryResource resource) const {
    // Only the executor is checked, since nothing else is used; the result of `execute` is dropped
    // because the memory figure arrives later as a device event.
    if (!executor_) throw QZBLEError::vendorFailed("command executor is required");
    (void)executor_->execute(ExtrasCommandBuilder{}.queryWatchMemory(resource));
}

}  // namespace qzble
