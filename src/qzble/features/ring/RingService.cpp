/*
 * Sends the ring commands built by its builder through the executor and starts ring-file installs
 * on the transfer engine. Builder refusals, such as a list over 255 items, come before any send,
 * and the install methods return the engine's progress stream as it is.
 */
#include "qzble/features/ring/RingService.hpp"

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/features/detail/FeatureInstall.hpp"
#include "qzble/transfer/TransferEngine.hpp"

namespace qzble {

void RingService::sendRingList(std::int64_t page, const std::vector<CustomRingListItem>& items) const {
    features::send(*executor_, builder_.sendRingList(page, items));
}

void RingService::sendPlayStatus(std::int64_t operation, std::int64_t typeID, std::int64_t musicID) const {
    features::send(*executor_, builder_.sendPlayStatus(operation, typeID, musicID));
}

void RingService::sendRingState(std::int64_t state, std::int64_t code, std::int64_t typeID,
                                std::int64_t musicID) const {
    features::send(*executor_, builder_.sendRingState(state, code, typeID, musicID));
}

void RingService::queryCurrentRing() const {
    features::send(*executor_, builder_.queryCurrentRing());
}

async::AsyncThrowingStream<QZTransferProgress> RingService::installRing(const std::string& path,
                                                                        QZTransferAdapterKind adapter,
                                                                        std::int64_t totalBytes) const {
    // The request carries the "ring-" task prefix, this service's session ID and the ring transfer
    // kind with the caller's adapter, path and size.
    return transferEngine_->start(
        features::installRequest("ring-", sessionID_, QZTransferKind::ring, adapter, path, totalBytes));
}

async::AsyncThrowingStream<QZTransferProgress> RingService::installRingResource(
    const std::string& path, QZTransferAdapterKind adapter, std::int64_t totalBytes) const {
    // Builds exactly the same request as installRing, so both names start identical transfers.
    return installRing(path, adapter, totalBytes);
}

}  // namespace qzble
