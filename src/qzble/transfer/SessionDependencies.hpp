#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "qzble/model/QZHealthSleepProtocol.hpp"
#include "qzble/model/SettingsCrcAutoResponseConfiguration.hpp"

namespace qzble {

class TransferAdapter;
class QZOTASDK;
class FileTransChannelHandler;
class PayCodeChannelHandler;
class NordicDFUTransferProvider;
class QZZhongkeFotaTransferProvider;
class SicheWfServiceFileProvider;
class SicheWatchfaceTransferProvider;
class SicheDFUTransferProvider;
class QZDialPackageProvider;
class QZAvatarPackageProvider;
struct QZBLEConfig;

/// The host's collaborators that every device session of a client needs. An immutable value;
/// building one never fails (a duplicate adapter kind is refused by `validate()`, at connect).
class SessionDependencies {
  public:
    SessionDependencies() = default;
    SessionDependencies(std::vector<std::shared_ptr<TransferAdapter>> transferAdapters,
                        std::shared_ptr<QZOTASDK> otaSDK,
                        std::shared_ptr<FileTransChannelHandler> fileTransChannelHandler,
                        std::shared_ptr<PayCodeChannelHandler> payCodeChannelHandler,
                        std::shared_ptr<NordicDFUTransferProvider> nordicDFUTransferProvider,
                        std::shared_ptr<QZZhongkeFotaTransferProvider> zhongkeFotaTransferProvider,
                        std::shared_ptr<SicheWfServiceFileProvider> sicheWfServiceFileProvider,
                        std::shared_ptr<SicheWatchfaceTransferProvider> sicheWatchfaceTransferProvider,
                        std::shared_ptr<SicheDFUTransferProvider> sicheDFUTransferProvider,
                        std::shared_ptr<QZDialPackageProvider> dialPackageProvider,
                        std::shared_ptr<QZAvatarPackageProvider> avatarPackageProvider,
                        std::optional<SettingsCrcAutoResponseConfiguration> settingsCrcAutoResponse,
                        std::optional<QZHealthSleepProtocol> healthSleepProtocol);

    /// No adapters and every optional absent; a fresh copy of a constant built once.
    static SessionDependencies defaultDependencies();

    const std::vector<std::shared_ptr<TransferAdapter>>& transferAdapters() const {
        return transferAdapters_;
    }
    const std::shared_ptr<QZOTASDK>& otaSDK() const { return otaSDK_; }
    const std::shared_ptr<FileTransChannelHandler>& fileTransChannelHandler() const {
        return fileTransChannelHandler_;
    }
    const std::shared_ptr<PayCodeChannelHandler>& payCodeChannelHandler() const {
        return payCodeChannelHandler_;
    }
    const std::shared_ptr<NordicDFUTransferProvider>& nordicDFUTransferProvider() const {
        return nordicDFUTransferProvider_;
    }
    const std::shared_ptr<QZZhongkeFotaTransferProvider>& zhongkeFotaTransferProvider() const {
        return zhongkeFotaTransferProvider_;
    }
    const std::shared_ptr<SicheWfServiceFileProvider>& sicheWfServiceFileProvider() const {
        return sicheWfServiceFileProvider_;
    }
    const std::shared_ptr<SicheWatchfaceTransferProvider>& sicheWatchfaceTransferProvider() const {
        return sicheWatchfaceTransferProvider_;
    }
    const std::shared_ptr<SicheDFUTransferProvider>& sicheDFUTransferProvider() const {
        return sicheDFUTransferProvider_;
    }
    const std::shared_ptr<QZDialPackageProvider>& dialPackageProvider() const { return dialPackageProvider_; }
    const std::shared_ptr<QZAvatarPackageProvider>& avatarPackageProvider() const {
        return avatarPackageProvider_;
    }
    const std::optional<SettingsCrcAutoResponseConfiguration>& settingsCrcAutoResponse() const {
        return settingsCrcAutoResponse_;
    }
    const std::optional<QZHealthSleepProtocol>& healthSleepProtocol() const { return healthSleepProtocol_; }

    /// One connect's merge with the client's configuration: providers left out here come from
    /// `config`; the settings-checksum answer may be derived from its local user profile
    /// provider; the sleep rule is never absent afterwards.
    SessionDependencies resolved(const QZBLEConfig& config) const;

    /// Throws `QZBLEError::vendorFailedMessage("duplicate transfer adapter kind: <kind>")` at the
    /// first adapter whose kind an earlier one already has.
    void validate() const;

  private:
    std::vector<std::shared_ptr<TransferAdapter>> transferAdapters_;
    std::shared_ptr<QZOTASDK> otaSDK_;
    std::shared_ptr<FileTransChannelHandler> fileTransChannelHandler_;
    std::shared_ptr<PayCodeChannelHandler> payCodeChannelHandler_;
    std::shared_ptr<NordicDFUTransferProvider> nordicDFUTransferProvider_;
    std::shared_ptr<QZZhongkeFotaTransferProvider> zhongkeFotaTransferProvider_;
    std::shared_ptr<SicheWfServiceFileProvider> sicheWfServiceFileProvider_;
    std::shared_ptr<SicheWatchfaceTransferProvider> sicheWatchfaceTransferProvider_;
    std::shared_ptr<SicheDFUTransferProvider> sicheDFUTransferProvider_;
    std::shared_ptr<QZDialPackageProvider> dialPackageProvider_;
    std::shared_ptr<QZAvatarPackageProvider> avatarPackageProvider_;
    std::optional<SettingsCrcAutoResponseConfiguration> settingsCrcAutoResponse_;
    std::optional<QZHealthSleepProtocol> healthSleepProtocol_;
};

/// Four switches of a session's features. Only the pay-code channel is off by default.
struct SessionFeatureConfiguration {
    bool fileTransferEnabled = true;
    bool fileTransChannelEnabled = true;
    bool otaEnabled = true;
    bool payCodeEnabled = false;

    static SessionFeatureConfiguration defaultConfiguration() { return {}; }
    friend bool operator==(const SessionFeatureConfiguration&, const SessionFeatureConfiguration&) = default;
};

}  // namespace qzble
