#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/features/extras/ExtrasCommandBuilder.hpp"
#include "qzble/install/FileInstallTypes.hpp"
#include "qzble/model/CustomDialStyleMode.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZDialTransferPlanner.hpp"
#include "qzble/model/QZTransferProgress.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;
class QZDialPackageProvider;

/// Watch-face installs on one device: prepared dial files, market dials routed by the device's
/// platform and package type, Zhongke files, and custom dials (Zhongke image files, normal RGB565
/// images, SiChe packages built by the host). Every install returns its progress stream at once;
/// refusals and failures arrive through it.
///
/// Immutable and lock-free; any task may call it. Each install that runs steps of its own owns one
/// task, which ending the stream cancels. A custom-dial file whose transfer ends failed or
/// cancelled stops the flow: no success report or style follows, and the stream ends with an
/// error (the Zhongke flow still sends its failure report and high-speed off).
class DialService {
  public:
    using DeviceTypeProvider = std::function<std::optional<std::int64_t>()>;
    using DeviceInfoProvider = std::function<QZBLEDeviceInfo()>;
    using ProgressStream = async::AsyncThrowingStream<QZTransferProgress>;

    DialService(QZBLESessionID sessionID, std::shared_ptr<TransferEngine> transferEngine,
                std::shared_ptr<BLECommandExecutor> executor,
                std::shared_ptr<QZDialPackageProvider> dialPackageProvider,
                DeviceTypeProvider deviceTypeProvider, DeviceInfoProvider deviceInfoProvider,
                ExtrasCommandBuilder commandBuilder);
    DialService(const DialService&) = delete;
    DialService& operator=(const DialService&) = delete;

    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }
    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const std::shared_ptr<QZDialPackageProvider>& dialPackageProvider() const { return dialPackageProvider_; }
    const DeviceTypeProvider& deviceTypeProvider() const { return deviceTypeProvider_; }
    const DeviceInfoProvider& deviceInfoProvider() const { return deviceInfoProvider_; }

    // ---- single files ----
    ProgressStream install(const std::string& path, QZTransferAdapterKind adapter, std::int64_t totalBytes,
                           std::optional<std::string> remoteFileDescription = std::nullopt) const;
    /// The route follows the device's platform, big-file support and the package type; a plan
    /// without a route ends with `QZBLEError::unsupported()`.
    ProgressStream installMarketDial(const std::string& path, std::optional<QZDialPackageType> packageType,
                                     std::int64_t totalBytes, const std::string& remoteFileDescription) const;
    ProgressStream installZhongke568x569xFile(const std::string& path, std::int64_t totalBytes,
                                              QZTransferKind kind,
                                              const std::string& remoteFileDescription) const;

    // ---- custom dials ----
    /// High-speed on, image count, start frame, one zk transfer per file, success-end frame, the
    /// style (when given), high-speed off.
    ProgressStream installZhongke568x569xCustomDial(const std::vector<std::filesystem::path>& parBinURLs,
                                                    std::optional<CustomDialStyleConfig> styleConfig,
                                                    bool useNewStyle) const;
    ProgressStream installZhongke568x569xCustomDial(const std::filesystem::path& parBinURL,
                                                    std::optional<CustomDialStyleConfig> styleConfig,
                                                    bool useNewStyle) const;
    ProgressStream installZhongkeCustomDial(const std::vector<std::filesystem::path>& imageBinURLs,
                                            std::optional<CustomDialStyleConfig> styleConfig,
                                            bool useNewStyle) const;
    /// One normal-image transfer per file (pausing between them), then the style and the puzzle flag.
    ProgressStream installZhongkeNormalCustomDial(const std::vector<std::filesystem::path>& rgb565BinURLs,
                                                  const CustomDialStyleConfig& styleConfig, bool useNewStyle,
                                                  bool isPuzzle, std::optional<CustomDialStyleMode> styleMode,
                                                  std::optional<std::int64_t> resolutionWidth,
                                                  std::optional<std::int64_t> resolutionHeight,
                                                  std::uint64_t interImageDelayMilliseconds) const;
    /// The host's provider builds the package, which travels as one packaged job between the
    /// start frame and the success-end frame and style (or the failure-end frame).
    ProgressStream installSicheCustomDial(const std::filesystem::path& sourceURL,
                                          const CustomDialStyleConfig& styleConfig,
                                          QZTransferAdapterKind adapter,
                                          std::optional<std::int64_t> boardType,
                                          std::optional<bool> useNewPath, bool useNewStyle) const;

    /// The file's size from its attributes; throws `std::filesystem::filesystem_error`.
    static std::int64_t fileSize(const std::filesystem::path& url);
    /// The style command of `mode`: legacy AB 00 07 FF 9C R G B style location; new EA 00 09 00 0D
    /// 01 R G B style location function; ai AB 00 08 FF 9C R G B style location 01 with each value
    /// clamped. Legacy and new refuse a value outside 0...255 with std::invalid_argument.
    static BLECommand customDialStyleCommand(const CustomDialStyleConfig& config, CustomDialStyleMode mode);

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
