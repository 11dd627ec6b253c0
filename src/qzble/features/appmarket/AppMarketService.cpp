/*
 * Carries out the app-market calls. installApp hands the transfer engine a request from
 * features::installRequest (task prefix "app-", kind app) and returns the engine's progress
 * stream. The other three calls each build one ExtrasCommandBuilder command and write it with
 * features::send. No state changes between calls.
 */
#include "qzble/features/appmarket/AppMarketService.hpp"

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/features/detail/FeatureInstall.hpp"
#include "qzble/transfer/TransferEngine.hpp"

namespace qzble {

async::AsyncThrowingStream<QZTransferProgress> AppMarketService::installApp(const std::string& path,
                                                                            QZTransferAdapterKind adapter,
                                                                            std::int64_t totalBytes) const {
    // The session ID goes into the request; transferEngine_ must not be null.
    return transferEngine_->start(
        features::installRequest("app-", sessionID_, QZTransferKind::app, adapter, path, totalBytes));
}

void AppMarketService::getInstalledApps() const {
    features::send(*executor_, commandBuilder_.getAppList());
}

void AppMarketService::sendInstallState(std::int64_t typeID, std::int64_t data,
                                        std::int64_t weChatPaySwitch) const {
    features::send(*executor_, commandBuilder_.marketInstall(typeID, data, weChatPaySwitch));
}

void AppMarketService::uninstallApp(const std::string& name) const {
    features::send(*executor_, commandBuilder_.uninstallApp(name));
}

}  // namespace qzble
