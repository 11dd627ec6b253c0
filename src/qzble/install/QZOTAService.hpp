#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/install/QZOTASDK.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZTransferProgress.hpp"
#include "qzble/transfer/SessionDependencies.hpp"

namespace qzble {

namespace async {
class RunningTasks;
}

class BLECommandExecutor;
class TransferEngine;
class QZZipHandler;
class QZZhongkeFotaChannel;
class QZZhongkeFotaTransferProvider;
struct QZZhongkeFotaTransferRequest;

/// Firmware chip codes as the host passes them.
enum class QZOTAChipType : std::uint8_t {
    angRuiWei = 1,
    siChe551 = 2,
    siChe561 = 4,
    siChe525 = 5,
    ring = 6,
    angRuiWei6681 = 7,
    siChe567 = 8,
    zhongkeV2 = 9,
};
inline constexpr QZOTAChipType zhongKe569x = QZOTAChipType::zhongkeV2;
std::optional<QZOTAChipType> QZOTAChipTypeFromRaw(std::uint8_t raw);
bool isSiChe(QZOTAChipType chip);

struct QZOTAStatus {
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };
#define QZBLE_OTA_EMPTY_CASE(Name)                                  \
    struct Name {                                                   \
        friend bool operator==(const Name&, const Name&) = default; \
    };
    QZBLE_OTA_EMPTY_CASE(Initializing)
    QZBLE_OTA_EMPTY_CASE(Timeout)
    QZBLE_OTA_EMPTY_CASE(DfuComplete)
    QZBLE_OTA_EMPTY_CASE(Rebooting)
    QZBLE_OTA_EMPTY_CASE(Upgrading)
    QZBLE_OTA_EMPTY_CASE(Complete)
    QZBLE_OTA_EMPTY_CASE(Disconnected)
#undef QZBLE_OTA_EMPTY_CASE
    std::variant<Error, Initializing, Timeout, DfuComplete, Rebooting, Upgrading, Complete, Disconnected>
        value;

    static QZOTAStatus error(std::string message) {
        return {Error{std::move(message)}};
    }
    static QZOTAStatus initializing() {
        return {Initializing{}};
    }
    static QZOTAStatus upgrading() {
        return {Upgrading{}};
    }
    static QZOTAStatus complete() {
        return {Complete{}};
    }
    static QZOTAStatus disconnected() {
        return {Disconnected{}};
    }
    friend bool operator==(const QZOTAStatus&, const QZOTAStatus&) = default;
};

struct QZOTAEvent {
    struct StatusChanged {
        QZOTAStatus status;
        double progress = 0.0;
        friend bool operator==(const StatusChanged&, const StatusChanged&) = default;
    };
    std::variant<StatusChanged> value;

    static QZOTAEvent statusChanged(QZOTAStatus status, double progress) {
        return {StatusChanged{std::move(status), progress}};
    }
    friend bool operator==(const QZOTAEvent&, const QZOTAEvent&) = default;
};

/// Firmware updates: the SiChe SDK route (`startOTA`) and the transfer routes (`update`).
///
/// Its configuration is fixed at construction; every call owns its own tasks and may overlap with
/// others. The service keeps the updates it runs itself (SDK updates and the Zhongke provider's)
/// so that `cancelRunningUpdates` can end them; those on the transfer engine are the engine's.
/// Each SDK update unpacks into a fresh private directory (0700) that is removed when the update
/// ends, whatever the outcome, so no image of another package is ever flashed with it.
class QZOTAService : public std::enable_shared_from_this<QZOTAService> {
  public:
    using DeviceNameProvider = std::function<std::optional<std::string>()>;
    using DeviceInfoProvider = std::function<std::optional<QZBLEDeviceInfo>()>;
    /// The phone's hardware model identifier; by default uname's machine field.
    using ModelIdentifierProvider = std::function<std::string()>;

    QZOTAService(std::shared_ptr<QZOTASDK> otaSDK, std::shared_ptr<BLECommandExecutor> executor,
                 std::shared_ptr<QZZipHandler> zipHandler, std::optional<QZBLESessionID> sessionID,
                 std::shared_ptr<TransferEngine> transferEngine, DeviceNameProvider deviceNameProvider,
                 DeviceInfoProvider deviceInfoProvider,
                 std::shared_ptr<QZZhongkeFotaChannel> zhongkeFotaChannel,
                 std::shared_ptr<QZZhongkeFotaTransferProvider> zhongkeFotaTransferProvider,
                 SessionFeatureConfiguration featureConfiguration,
                 ModelIdentifierProvider modelIdentifier = nullptr, std::filesystem::path packageParent = {});
    QZOTAService(const QZOTAService&) = delete;
    QZOTAService& operator=(const QZOTAService&) = delete;

    bool isAvailable() const;

    /// The SiChe SDK update. Every failure is one error event; the stream then ends normally.
    async::AsyncStream<QZOTAEvent> startOTA(const std::string& deviceIdentifier,
                                            const std::string& zipFilePath, std::uint8_t chipType);

    /// A firmware transfer on the route the device asks for: the Zhongke provider for firmware
    /// mode 2, else a job of kind ota on the transfer engine (Nordic devices of type 3 get two
    /// preparation commands first). Ending the stream cancels the route.
    async::AsyncThrowingStream<QZTransferProgress> update(const std::string& path,
                                                          QZTransferAdapterKind adapter,
                                                          std::int64_t totalBytes);
    async::AsyncThrowingStream<QZTransferProgress> update(const std::string& path, std::int64_t totalBytes) {
        return update(path, QZTransferAdapterKind::nordic, totalBytes);
    }

    /// Ends every SDK update and Zhongke provider update of this service that still runs; the
    /// engine's transfers are ended by the engine (`TransferEngine::cancelRunningTransfers`). The
    /// Zhongke provider's stream is ended before this returns and the update reports a cancelled
    /// value with `QZBLEError::cancelled`; a started SDK is told to `stop()` before this returns,
    /// and the update removes its unpacked folder and ends with the error event "OTA cancelled"
    /// (the package file stays). Never called on a link loss: the device may be rebooting into
    /// its loader.
    void cancelRunningUpdates() const;

    /// What an unpacked SiChe package holds, in the order the walk found it.
    struct CollectedPackage {
        std::optional<std::filesystem::path> ctrlFile;
        std::optional<std::filesystem::path> resourceFile;  // NAND only
        std::vector<OTANorImageInfo> norImages;
        std::vector<OTANandImageInfo> nandImages;
    };
    /// Walks `folder` without following symbolic links; only regular files count.
    static CollectedPackage collectPackage(const std::filesystem::path& folder, bool nandMode);
    static bool isOlderPhone(const std::string& modelIdentifier);

    const std::shared_ptr<QZOTASDK>& otaSDK() const { return otaSDK_; }
    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const std::optional<QZBLESessionID>& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }
    const DeviceNameProvider& deviceNameProvider() const { return deviceNameProvider_; }
    const DeviceInfoProvider& deviceInfoProvider() const { return deviceInfoProvider_; }
    const std::shared_ptr<QZZhongkeFotaChannel>& zhongkeFotaChannel() const { return zhongkeFotaChannel_; }
    const std::shared_ptr<QZZhongkeFotaTransferProvider>& zhongkeFotaTransferProvider() const {
        return zhongkeFotaTransferProvider_;
    }
    const SessionFeatureConfiguration& featureConfiguration() const { return featureConfiguration_; }

  private:
    void runUpdate(const async::AsyncStream<QZOTAEvent>::Continuation& out,
                   const std::string& deviceIdentifier, const std::string& zipFilePath,
                   QZOTAChipType chip) const;
    void start(const std::string& deviceIdentifier, const CollectedPackage& package, QZOTAChipType chip,
               bool older) const;
    void runTransfer(const async::AsyncThrowingStream<QZTransferProgress>::Continuation& out,
                     const std::string& path, QZTransferAdapterKind adapter, std::int64_t totalBytes) const;
    /// The provider's update on a task of its own that this service can cancel.
    async::AsyncThrowingStream<QZTransferProgress> startZhongkeFota(
        const QZZhongkeFotaTransferRequest& request) const;

    std::shared_ptr<QZOTASDK> otaSDK_;
    std::shared_ptr<BLECommandExecutor> executor_;
    std::shared_ptr<QZZipHandler> zipHandler_;
    std::optional<QZBLESessionID> sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    DeviceNameProvider deviceNameProvider_;
    DeviceInfoProvider deviceInfoProvider_;
    std::shared_ptr<QZZhongkeFotaChannel> zhongkeFotaChannel_;
    std::shared_ptr<QZZhongkeFotaTransferProvider> zhongkeFotaTransferProvider_;
    SessionFeatureConfiguration featureConfiguration_;
    ModelIdentifierProvider modelIdentifier_;
    std::filesystem::path packageParent_;  // empty: the process's private directory
    std::shared_ptr<async::RunningTasks> running_;
};

}  // namespace qzble
