/*
 * Sends the two barrage commands through the executor. It also starts barrage-file installs on the
 * transfer engine, with task prefix "barrage-" and kind barrage, and returns the engine's progress
 * stream unchanged.
 */
#include "qzble/features/barrage/BarrageService.hpp"

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/features/detail/FeatureInstall.hpp"
#include "qzble/transfer/TransferEngine.hpp"

namespace qzble {

void BarrageService::sendTransferState(std::int64_t state, std::int64_t errorCode) const {
    features::send(*executor_, commandBuilder_.sendTransferState(state, errorCode));
}

void BarrageService::sendBarrageInfo(const BarrageSettings& settings) const {
    features::send(*executor_, commandBuilder_.sendBarrageInfo(settings));
}

async::AsyncThrowingStream<QZTransferProgress> BarrageService::installBarrage(const std::string& path,
                                                                              QZTransferAdapterKind adapter,
                                                                              std::int64_t totalBytes) const {
    // transferEngine_ must not be null; the session ID goes into the request.
    return transferEngine_->start(
        features::installRequest("barrage-", sessionID_, QZTransferKind::barrage, adapter, path, totalBytes));
}

}  // namespace qzble
