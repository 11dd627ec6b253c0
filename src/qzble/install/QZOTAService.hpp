#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qzble/client/SessionDependencies.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/services/settings/DefaultZipHandler.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;
class QZOTASDK;
class QZZhongkeFotaChannel;
class QZZhongkeFotaTransferProvider;

/// Firmware updates. Its operations are not built yet; the session holds it so that hosts reach
/// it in one place.
class QZOTAService {
  public:
    using DeviceNameProvider = std::function<std::string()>;
    using DeviceInfoProvider = std::function<QZBLEDeviceInfo()>;

    QZOTAService(std::shared_ptr<QZOTASDK> otaSDK, std::shared_ptr<BLECommandExecutor> executor,
                 DefaultZipHandler zipHandler, QZBLESessionID sessionID,
                 std::shared_ptr<TransferEngine> transferEngine, DeviceNameProvider deviceNameProvider,
                 DeviceInfoProvider deviceInfoProvider,
                 std::shared_ptr<QZZhongkeFotaChannel> zhongkeFotaChannel,
                 std::shared_ptr<QZZhongkeFotaTransferProvider> zhongkeFotaTransferProvider,
                 SessionFeatureConfiguration featureConfiguration)
        : otaSDK_(std::move(otaSDK)),
          executor_(std::move(executor)),
          zipHandler_(zipHandler),
          sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)),
          deviceNameProvider_(std::move(deviceNameProvider)),
          deviceInfoProvider_(std::move(deviceInfoProvider)),
          zhongkeFotaChannel_(std::move(zhongkeFotaChannel)),
          zhongkeFotaTransferProvider_(std::move(zhongkeFotaTransferProvider)),
          featureConfiguration_(featureConfiguration) {}
    QZOTAService(const QZOTAService&) = delete;
    QZOTAService& operator=(const QZOTAService&) = delete;

    const std::shared_ptr<QZOTASDK>& otaSDK() const { return otaSDK_; }
    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }
    const DeviceNameProvider& deviceNameProvider() const { return deviceNameProvider_; }
    const DeviceInfoProvider& deviceInfoProvider() const { return deviceInfoProvider_; }
    const std::shared_ptr<QZZhongkeFotaChannel>& zhongkeFotaChannel() const { return zhongkeFotaChannel_; }
    const std::shared_ptr<QZZhongkeFotaTransferProvider>& zhongkeFotaTransferProvider() const {
        return zhongkeFotaTransferProvider_;
    }
    const SessionFeatureConfiguration& featureConfiguration() const { return featureConfiguration_; }

  private:
    std::shared_ptr<QZOTASDK> otaSDK_;
    std::shared_ptr<BLECommandExecutor> executor_;
    DefaultZipHandler zipHandler_;
    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    DeviceNameProvider deviceNameProvider_;
    DeviceInfoProvider deviceInfoProvider_;
    std::shared_ptr<QZZhongkeFotaChannel> zhongkeFotaChannel_;
    std::shared_ptr<QZZhongkeFotaTransferProvider> zhongkeFotaTransferProvider_;
    SessionFeatureConfiguration featureConfiguration_;
};

}  // namespace qzble
