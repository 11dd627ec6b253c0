/*
 * Builds client configurations either from every field at once or by copying a shared default. The
 * long constructor moves each by-value argument into its matching field and changes only
 * maxConnectedDevices. defaultConfig builds one default-constructed instance lazily and hands out
 * copies, so a caller that edits its copy never changes what later callers get.
 */
#include "qzble/model/QZBLEConfig.hpp"

#include <utility>

namespace qzble {

// Each argument replaces the header's default member initialiser, so passing an empty logger or an
// empty isDeviceBound stores it empty instead of the no-op default. centralManagerFactory is not a
// parameter and stays null. The clamp maps -3 to 0, keeps 5 as 5, and keeps an absent value
// absent, which means no limit.
QZBLEConfig::QZBLEConfig(std::shared_ptr<QZOTAProvider> otaProvider,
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
                         QZHealthSleepProtocol healthSleepProtocol,
                         UserProfileProvider localUserProfileProvider, LanguageProvider localLanguageProvider,
                         IsDeviceBound isDeviceBound, ConnectRequestResultHandler onConnectRequestResult)
    : otaProvider(std::move(otaProvider)),
      dialPackageProvider(std::move(dialPackageProvider)),
      avatarPackageProvider(std::move(avatarPackageProvider)),
      nordicDFUTransferProvider(std::move(nordicDFUTransferProvider)),
      zhongkeFotaTransferProvider(std::move(zhongkeFotaTransferProvider)),
      sicheWatchfaceTransferProvider(std::move(sicheWatchfaceTransferProvider)),
      sicheDFUTransferProvider(std::move(sicheDFUTransferProvider)),
      dialInstallProvider(std::move(dialInstallProvider)),
      rideCodeProvider(std::move(rideCodeProvider)),
      settingsCrcAutoResponse(std::move(settingsCrcAutoResponse)),
      deviceBindingStore(std::move(deviceBindingStore)),
      deviceIdentityResolver(std::move(deviceIdentityResolver)),
      serviceConfiguration(std::move(serviceConfiguration)),
      logger(std::move(logger)),
      bleTrafficLogEnabled(bleTrafficLogEnabled),
      maxConnectedDevices(maxConnectedDevices && *maxConnectedDevices < 0 ? std::optional<std::int64_t>(0)
                                                                          : maxConnectedDevices),
      scanTimeout(scanTimeout),
      connectTimeout(connectTimeout),
      connectUserId(std::move(connectUserId)),
      healthSleepProtocol(healthSleepProtocol),
      localUserProfileProvider(std::move(localUserProfileProvider)),
      localLanguageProvider(std::move(localLanguageProvider)),
      isDeviceBound(std::move(isDeviceBound)),
      onConnectRequestResult(std::move(onConnectRequestResult)) {}

// The fields come from the header's member initialisers: the nordicUART() service configuration, a
// 10 s scan, a 15 s connect, user id "0" and traffic logging on.
QZBLEConfig QZBLEConfig::defaultConfig() {
    // Initialised once, thread-safely, on first use; callers get copies.
    static const QZBLEConfig instance;
    // Returning by value copies the struct, but its shared_ptr fields share their targets, so
    // every default copy points at the same NoopQZBLELogger object.
    return instance;
}

}  // namespace qzble
