#pragma once

#include <memory>
#include <string>
#include <utility>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/features/extras/ExtrasCommandBuilder.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZTransferProgress.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;

/// The app market: installs app packages, asks for the installed apps, reports a market install
/// and uninstalls apps. Each send is one extras command, not retried, failing with the
/// executor's error unchanged.
///
/// `getInstalledApps` and `sendInstallState` return once written; the list itself arrives as a
/// device event. `uninstallApp` is the exception: its command expects the device's answer, so the
/// call waits for it and fails with the command time-out when none comes.
class AppMarketService {
  public:
    AppMarketService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                     std::shared_ptr<TransferEngine> transferEngine)
        : executor_(std::move(executor)),
          sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)) {}
    AppMarketService(const AppMarketService&) = delete;
    AppMarketService& operator=(const AppMarketService&) = delete;

    /// The engine's progress for one app package ("app-" task), unchanged.
    async::AsyncThrowingStream<QZTransferProgress> installApp(const std::string& path,
                                                              QZTransferAdapterKind adapter,
                                                              std::int64_t totalBytes) const;
    void getInstalledApps() const;
    /// Each value clamped to 0-255.
    void sendInstallState(std::int64_t typeID, std::int64_t data, std::int64_t weChatPaySwitch) const;
    /// Waits for the device's answer (see the class comment).
    void uninstallApp(const std::string& name) const;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    ExtrasCommandBuilder commandBuilder_;
};

}  // namespace qzble
