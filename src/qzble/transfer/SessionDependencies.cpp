/*
 * Builds, merges and checks a session's dependencies. The constructor only stores its arguments.
 * `resolved` copies this value and fills each absent provider or setting from the configuration,
 * with values already set here winning. `validate` rejects repeated adapter kinds. The default
 * value is built once and handed out as copies.
 */
#include "qzble/transfer/SessionDependencies.hpp"

#include <set>
#include <string>
#include <utility>

#include "qzble/model/QZBLEConfig.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

SessionDependencies::SessionDependencies(
    std::vector<std::shared_ptr<TransferAdapter>> transferAdapters, std::shared_ptr<QZOTASDK> otaSDK,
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
    std::optional<QZHealthSleepProtocol> healthSleepProtocol)
    : transferAdapters_(std::move(transferAdapters)),
      otaSDK_(std::move(otaSDK)),
      fileTransChannelHandler_(std::move(fileTransChannelHandler)),
      payCodeChannelHandler_(std::move(payCodeChannelHandler)),
      nordicDFUTransferProvider_(std::move(nordicDFUTransferProvider)),
      zhongkeFotaTransferProvider_(std::move(zhongkeFotaTransferProvider)),
      sicheWfServiceFileProvider_(std::move(sicheWfServiceFileProvider)),
      sicheWatchfaceTransferProvider_(std::move(sicheWatchfaceTransferProvider)),
      sicheDFUTransferProvider_(std::move(sicheDFUTransferProvider)),
      dialPackageProvider_(std::move(dialPackageProvider)),
      avatarPackageProvider_(std::move(avatarPackageProvider)),
      settingsCrcAutoResponse_(std::move(settingsCrcAutoResponse)),
      healthSleepProtocol_(healthSleepProtocol) {}

SessionDependencies SessionDependencies::defaultDependencies() {
    // The function-local static is initialised once, even with several threads calling. Each call
    // returns a copy, so callers cannot change the shared value.
    static const SessionDependencies kDefault;
    return kDefault;
}

namespace {

template <class T>
std::shared_ptr<T> either(const std::shared_ptr<T>& preferred, const std::shared_ptr<T>& fallback) {
    // If `preferred` is null, `fallback` is returned; if both are null, the result is null.
    return preferred ? preferred : fallback;
}

}  // namespace

SessionDependencies SessionDependencies::resolved(const QZBLEConfig& config) const {
    // Five fields pass through unmerged: the adapters, the OTA SDK, both channel handlers and the
    // service-file provider.
    SessionDependencies out = *this;
    out.nordicDFUTransferProvider_ = either(nordicDFUTransferProvider_, config.nordicDFUTransferProvider);
    out.zhongkeFotaTransferProvider_ =
        either(zhongkeFotaTransferProvider_, config.zhongkeFotaTransferProvider);
    out.sicheWatchfaceTransferProvider_ =
        either(sicheWatchfaceTransferProvider_, config.sicheWatchfaceTransferProvider);
    out.sicheDFUTransferProvider_ = either(sicheDFUTransferProvider_, config.sicheDFUTransferProvider);
    out.dialPackageProvider_ = either(dialPackageProvider_, config.dialPackageProvider);
    out.avatarPackageProvider_ = either(avatarPackageProvider_, config.avatarPackageProvider);
    // The order of precedence is this value's own setting, then the configuration's explicit
    // setting, then one derived from the user id and profile provider. With no profile provider,
    // it stays absent.
    if (!out.settingsCrcAutoResponse_) {
        if (config.settingsCrcAutoResponse) {
            out.settingsCrcAutoResponse_ = config.settingsCrcAutoResponse;
        } else if (config.localUserProfileProvider) {
            // An absent language provider becomes one that answers no language.
            out.settingsCrcAutoResponse_.emplace(config.connectUserId, config.localUserProfileProvider,
                                                 config.localLanguageProvider);
        }
    }
    // Only an absent rule is filled; a rule set here is kept even when the configuration has
    // another.
    if (!out.healthSleepProtocol_) out.healthSleepProtocol_ = config.healthSleepProtocol;
    return out;
}

void SessionDependencies::validate() const {
    std::set<QZTransferAdapterKind> kinds;
    for (const auto& adapter : transferAdapters_) {
        // Null entries are skipped, so two null adapters never count as duplicates.
        if (!adapter) continue;
        const QZTransferAdapterKind kind = adapter->kind();
        // `insert` returns false for a kind already in the set. For example, adapters of kinds
        // nordic, siche, nordic throw at the third entry, naming nordic.
        if (!kinds.insert(kind).second) {
            throw QZBLEError::vendorFailedMessage("duplicate transfer adapter kind: " +
                                                  std::string(toString(kind)));
        }
    }
}

}  // namespace qzble
