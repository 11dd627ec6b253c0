#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qzble/model/BLEServiceConfiguration.hpp"
#include "qzble/model/DeviceLangType.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/model/QZConnectionPairingResult.hpp"
#include "qzble/model/QZHealthSleepProtocol.hpp"
#include "qzble/model/QZUserProfile.hpp"
#include "qzble/model/SettingsCrcAutoResponseConfiguration.hpp"

namespace qzble::platform {
class CentralManagerFactory;
}

namespace qzble {

class QZOTAProvider;
class QZDialPackageProvider;
class QZAvatarPackageProvider;
class NordicDFUTransferProvider;
class QZZhongkeFotaTransferProvider;
class SicheWatchfaceTransferProvider;
class SicheDFUTransferProvider;
class QZDialInstallProvider;
class QZRideCodeProvider;
class QZDeviceBindingStore;
class QZDeviceIdentityResolver;

/// Everything the host configures a client with. Start from `defaultConfig()` and change fields;
/// plain field writes store the value unchanged.
///
/// The callbacks may be called from any thread at once. The two that the library waits for
/// (`localUserProfileProvider`, `onConnectRequestResult`) may block. An empty optional callback
/// means "not configured".
struct QZBLEConfig {
    using UserProfileProvider = std::function<std::optional<QZUserProfile>()>;
    using LanguageProvider = std::function<std::optional<DeviceLangType>()>;
    using IsDeviceBound = std::function<bool(const std::string&)>;
    using ConnectRequestResultHandler = std::function<void(const std::string&, QZConnectionPairingResult)>;

    std::shared_ptr<QZOTAProvider> otaProvider;
    std::shared_ptr<QZDialPackageProvider> dialPackageProvider;
    std::shared_ptr<QZAvatarPackageProvider> avatarPackageProvider;
    std::shared_ptr<NordicDFUTransferProvider> nordicDFUTransferProvider;
    std::shared_ptr<QZZhongkeFotaTransferProvider> zhongkeFotaTransferProvider;
    std::shared_ptr<SicheWatchfaceTransferProvider> sicheWatchfaceTransferProvider;
    std::shared_ptr<SicheDFUTransferProvider> sicheDFUTransferProvider;
    std::shared_ptr<QZDialInstallProvider> dialInstallProvider;
    std::shared_ptr<QZRideCodeProvider> rideCodeProvider;
    std::optional<SettingsCrcAutoResponseConfiguration> settingsCrcAutoResponse;
    std::shared_ptr<QZDeviceBindingStore> deviceBindingStore;
    std::shared_ptr<QZDeviceIdentityResolver> deviceIdentityResolver;
    BLEServiceConfiguration serviceConfiguration = BLEServiceConfiguration::nordicUART();
    std::shared_ptr<QZBLELogger> logger = std::make_shared<NoopQZBLELogger>();
    bool bleTrafficLogEnabled = true;
    std::optional<std::int64_t> maxConnectedDevices;  // absent: no limit
    double scanTimeout = 10.0;                        // seconds
    double connectTimeout = 15.0;                     // seconds
    std::string connectUserId = "0";
    QZHealthSleepProtocol healthSleepProtocol = QZHealthSleepProtocol::unknown;
    UserProfileProvider localUserProfileProvider;
    LanguageProvider localLanguageProvider;
    IsDeviceBound isDeviceBound = [](const std::string&) { return false; };
    ConnectRequestResultHandler onConnectRequestResult = [](const std::string&, QZConnectionPairingResult) {};
    /// Makes the built-in transport's central manager: the platform's Bluetooth, or a simulated
    /// radio. Absent: the platform has no Bluetooth LE, and scans and connects fail with
    /// `QZBLEError::bluetoothUnavailable`. Not used when the client is given its own transport.
    std::shared_ptr<platform::CentralManagerFactory> centralManagerFactory;

    /// The default configuration.
    QZBLEConfig() = default;

    /// Stores every value unchanged, except a negative `maxConnectedDevices`, which becomes 0.
    QZBLEConfig(std::shared_ptr<QZOTAProvider> otaProvider,
                std::shared_ptr<QZDialPackageProvider> dialPackageProvider,
                std::shared_ptr<QZAvatarPackageProvider> avatarPackageProvider,
                std::shared_ptr<NordicDFUTransferProvider> nordicDFUTransferProvider,
                std::shared_ptr<QZZhongkeFotaTransferProvider> zhongkeFotaTransferProvider,
                std::shared_ptr<SicheWatchfaceTransferProvider> sicheWatchfaceTransferProvider,
                std::shared_ptr<SicheDFUTransferProvider> sicheDFUTransferProvider,
                std::shared_ptr<QZDialInstallProvider> dialInstallProvider,
                std::shared_ptr<QZRideCodeProvider> rideCodeProvider,
                std::optional<SettingsCrcAutoResponseConfiguration> settingsCrcAutoResponse,
                std::shared_ptr<QZDeviceBindingStore> deviceBindingStore,
                std::shared_ptr<QZDeviceIdentityResolver> deviceIdentityResolver,
                BLEServiceConfiguration serviceConfiguration, std::shared_ptr<QZBLELogger> logger,
                bool bleTrafficLogEnabled, std::optional<std::int64_t> maxConnectedDevices,
                double scanTimeout, double connectTimeout, std::string connectUserId,
                QZHealthSleepProtocol healthSleepProtocol, UserProfileProvider localUserProfileProvider,
                LanguageProvider localLanguageProvider, IsDeviceBound isDeviceBound,
                ConnectRequestResultHandler onConnectRequestResult);

    /// A fresh copy of the default configuration, which is built once on first use.
    static QZBLEConfig defaultConfig();
};

}  // namespace qzble
