#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "qzble/features/extras/ExtrasCommandBuilder.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;
class QZDialPackageProvider;

/// Watch-face installs. Its operations are not built yet; the session holds it so that hosts
/// reach it in one place.
class DialService {
  public:
    using DeviceTypeProvider = std::function<std::optional<std::int64_t>()>;
    using DeviceInfoProvider = std::function<QZBLEDeviceInfo()>;

    DialService(QZBLESessionID sessionID, std::shared_ptr<TransferEngine> transferEngine,
                std::shared_ptr<BLECommandExecutor> executor,
                std::shared_ptr<QZDialPackageProvider> dialPackageProvider,
                DeviceTypeProvider deviceTypeProvider, DeviceInfoProvider deviceInfoProvider,
                ExtrasCommandBuilder commandBuilder)
        : sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)),
          executor_(std::move(executor)),
          dialPackageProvider_(std::move(dialPackageProvider)),
          deviceTypeProvider_(std::move(deviceTypeProvider)),
          deviceInfoProvider_(std::move(deviceInfoProvider)),
          commandBuilder_(commandBuilder) {}
    DialService(const DialService&) = delete;
    DialService& operator=(const DialService&) = delete;

    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }
    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const std::shared_ptr<QZDialPackageProvider>& dialPackageProvider() const { return dialPackageProvider_; }
    const DeviceTypeProvider& deviceTypeProvider() const { return deviceTypeProvider_; }
    const DeviceInfoProvider& deviceInfoProvider() const { return deviceInfoProvider_; }

  private:
    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    std::shared_ptr<BLECommandExecutor> executor_;
    std::shared_ptr<QZDialPackageProvider> dialPackageProvider_;
    DeviceTypeProvider deviceTypeProvider_;
    DeviceInfoProvider deviceInfoProvider_;
    ExtrasCommandBuilder commandBuilder_;
};

}  // namespace qzble
