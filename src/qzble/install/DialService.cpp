/*
 * Installs watch faces on the device through the transfer engine. Plain and vendor-file installs
 * start one transfer, and the market install first picks an adapter from the device info. The
 * custom-dial flows send control commands around one or more file transfers and finish with a
 * style command. Argument checks and the style command are handled at call time and reported as an
 * already-failed stream. The device work runs inside runStreamTask from values the lambda captured
 * by copy, so it never reads the service's members again.
 */
#include "qzble/install/DialService.hpp"

#include <filesystem>
#include <limits>
#include <stdexcept>

#include "qzble/async/Sleep.hpp"
#include "qzble/install/QZNormalImageTransferAdapter.hpp"
#include "qzble/install/detail/InstallCommands.hpp"
#include "qzble/install/detail/InstallSupport.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/transfer/QZDialPackageProvider.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "qzble/transfer/TransferRequest.hpp"
#include "qzble/transfer/TransferTaskID.hpp"

namespace qzble {

namespace {

using Feed = DialService::ProgressStream::Continuation;

// Finishing the stream before returning lets callers receive argument errors through the same
// progress stream as transfer errors.
DialService::ProgressStream failed(QZBLEError error) {
    auto [stream, out] = DialService::ProgressStream::makeStream();
    out.finishThrowing(std::move(error));
    return std::move(stream);
}

/// Forwards one file's transfer; a file that ends failed or cancelled stops the flow.
void forwardFile(DialService::ProgressStream transfer, const Feed& out) {
    detail::forwardJob(std::move(transfer), out, "custom dial file transfer");
}

// Board type and path flag for the packaged install, used when the caller leaves them unset.
struct BoardDefaults {
    std::int64_t boardType;
    bool useNewPath;
};

BoardDefaults boardDefaults(std::optional<std::int64_t> deviceType) {
    // A missing device type becomes -1 and falls to the default. Only types 4, 5 and 8 get their
    // own pair; everything else gets board 0 with the old path.
    switch (deviceType.value_or(-1)) {
        case 4:
            return {1, false};
        case 5:
            return {2, true};
        case 8:
            return {1, true};
        default:
            return {0, false};
    }
}

}  // namespace

DialService::DialService(QZBLESessionID sessionID, std::shared_ptr<TransferEngine> transferEngine,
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

namespace {

TransferRequest request(const QZBLESessionID& sessionID, std::string prefix, QZTransferKind kind,
                        QZTransferAdapterKind adapter, std::string path, std::int64_t totalBytes) {
    // Every job gets a fresh task id from the prefix; callers then set remoteFileDescription and
    // the other optional fields on the returned value.
    return TransferRequest{
        transferTaskID(prefix), sessionID,    kind, adapter, std::move(path), totalBytes,   std::nullopt,
        std::nullopt,           std::nullopt, 1,    true,    std::nullopt,    std::nullopt, std::nullopt};
}

}  // namespace

std::int64_t DialService::fileSize(const std::filesystem::path& url) {
    // The size is read from the file when this is called, so the custom flows measure each file
    // only when they reach it.
    return detail::fileSizeAt(url.string());
}

BLECommand DialService::customDialStyleCommand(const CustomDialStyleConfig& config,
                                               CustomDialStyleMode mode) {
    return detail::customDialStyleCommand(config, mode);
}

// The optional remote description is moved into the job, and the adapter is the caller's.
DialService::ProgressStream DialService::install(const std::string& path, QZTransferAdapterKind adapter,
                                                 std::int64_t totalBytes,
                                                 std::optional<std::string> remoteFileDescription) const {
    auto job = request(sessionID_, "dial-", QZTransferKind::dial, adapter, path, totalBytes);
    job.remoteFileDescription = std::move(remoteFileDescription);
    return transferEngine_->start(job);
}

DialService::ProgressStream DialService::installZhongke568x569xFile(
    const std::string& path, std::int64_t totalBytes, QZTransferKind kind,
    const std::string& remoteFileDescription) const {
    // The adapter is fixed to zk, while the kind is the caller's.
    auto job = request(sessionID_, "zhongke-file-", kind, QZTransferAdapterKind::zk, path, totalBytes);
    job.remoteFileDescription = remoteFileDescription;
    return transferEngine_->start(job);
}

DialService::ProgressStream DialService::installMarketDial(const std::string& path,
                                                           std::optional<QZDialPackageType> packageType,
                                                           std::int64_t totalBytes,
                                                           const std::string& remoteFileDescription) const {
    return detail::runStreamTask<QZTransferProgress>(
        [infoProvider = deviceInfoProvider_, engine = transferEngine_, sessionID = sessionID_, path,
         packageType, totalBytes, remoteFileDescription](const Feed& out) {
            // Device info is read when the task runs, not at call time. Without a provider, the
            // planner sees no platform and no big-file support.
            std::optional<QZBLEDeviceInfo> info;
            if (infoProvider) info = infoProvider();
            const auto plan =
                QZDialTransferPlanner::plan(info ? info->devicePlatform : std::nullopt,
                                            info && info->capabilities.supportsBigFileTransport, packageType);
            // If no adapter fits this platform and package type, the stream ends with unsupported
            // before any transfer starts.
            if (!plan.adapter) throw QZBLEError::unsupported();
            auto job = request(sessionID, "dial-", QZTransferKind::dial, *plan.adapter, path, totalBytes);
            job.remoteFileDescription = remoteFileDescription;
            auto transfer = engine->start(job);
            detail::forwardAll(transfer, out);
        });
}

DialService::ProgressStream DialService::installZhongke568x569xCustomDial(
    const std::filesystem::path& parBinURL, std::optional<CustomDialStyleConfig> styleConfig,
    bool useNewStyle) const {
    // The single-file overload and installZhongkeCustomDial both end in the list version below.
    return installZhongke568x569xCustomDial(std::vector<std::filesystem::path>{parBinURL},
                                            std::move(styleConfig), useNewStyle);
}

DialService::ProgressStream DialService::installZhongkeCustomDial(
    const std::vector<std::filesystem::path>& imageBinURLs, std::optional<CustomDialStyleConfig> styleConfig,
    bool useNewStyle) const {
    return installZhongke568x569xCustomDial(imageBinURLs, std::move(styleConfig), useNewStyle);
}

DialService::ProgressStream DialService::installZhongke568x569xCustomDial(
    const std::vector<std::filesystem::path>& parBinURLs, std::optional<CustomDialStyleConfig> styleConfig,
    bool useNewStyle) const {
    if (parBinURLs.empty()) return failed(QZBLEError::vendorFailed("parBinURLs must not be empty"));
    if (!executor_) return failed(QZBLEError::vendorFailed("command executor is required"));
    // The style command is built up front so that an invalid config fails the stream before any
    // command reaches the device.
    std::optional<BLECommand> style;
    try {
        if (styleConfig)
            style = customDialStyleCommand(
                *styleConfig, useNewStyle ? CustomDialStyleMode::new_ : CustomDialStyleMode::legacy);
    } catch (const std::invalid_argument& refused) {
        return failed(QZBLEError::vendorFailed(refused.what()));
    }
    // Inside the task, the device gets high-speed on, the image count and control 0. Then come
    // each file, control 1, the optional style and high-speed off, in that order.
    return detail::runStreamTask<QZTransferProgress>([executor = executor_, engine = transferEngine_,
                                                      urls = parBinURLs, style,
                                                      sessionID = sessionID_](const Feed& out) {
        // Commands come from a default ExtrasCommandBuilder; the lambda captures neither this nor
        // commandBuilder_.
        const ExtrasCommandBuilder builder;
        // started is true only from the sent control 0 until the style is sent, the span in which
        // a failure also sends control 2.
        bool started = false;
        try {
            (void)executor->execute(builder.setHighSpeedMode(true));
            (void)executor->execute(
                QZNormalImageTransferAdapter::makeImageCountCommand(static_cast<std::int64_t>(urls.size())));
            (void)executor->execute(detail::customDialControl(0));
            started = true;
            // Files are transferred in list order, each with its own task id and the fixed remote
            // description.
            for (const auto& url : urls) {
                auto job = request(sessionID, "zhongke-custom-dial-", QZTransferKind::customDial,
                                   QZTransferAdapterKind::zk, url.string(), fileSize(url));
                job.remoteFileDescription = "custom_watchface";
                forwardFile(engine->start(job), out);
            }
            (void)executor->execute(detail::customDialControl(1));
            if (style) (void)executor->execute(*style);
            // Cleared before the switch-off, so a failure there does not send control 2.
            started = false;
            (void)executor->execute(builder.setHighSpeedMode(false));
        } catch (...) {
            // On any failure, high-speed mode is switched off again; if the final switch-off
            // itself failed, it is sent twice. Outcomes here are ignored, and the original error
            // is rethrown.
            if (started) detail::executeIgnoringOutcome(executor, detail::customDialControl(2));
            detail::executeIgnoringOutcome(executor, builder.setHighSpeedMode(false));
            throw;
        }
    });
}

DialService::ProgressStream DialService::installZhongkeNormalCustomDial(
    const std::vector<std::filesystem::path>& rgb565BinURLs, const CustomDialStyleConfig& styleConfig,
    bool useNewStyle, bool isPuzzle, std::optional<CustomDialStyleMode> styleMode,
    std::optional<std::int64_t> resolutionWidth, std::optional<std::int64_t> resolutionHeight,
    std::uint64_t interImageDelayMilliseconds) const {
    if (rgb565BinURLs.empty()) return failed(QZBLEError::vendorFailed("rgb565BinURLs must not be empty"));
    if (!executor_) return failed(QZBLEError::vendorFailed("command executor is required"));
    // An explicit styleMode takes precedence over useNewStyle.
    const auto mode =
        styleMode.value_or(useNewStyle ? CustomDialStyleMode::new_ : CustomDialStyleMode::legacy);
    BLECommand style;
    try {
        style = customDialStyleCommand(styleConfig, mode);
    } catch (const std::invalid_argument& refused) {
        return failed(QZBLEError::vendorFailed(refused.what()));
    }
    // This flow sends no high-speed or control commands and does no cleanup on failure. The style
    // and the puzzle flag follow the last file.
    return detail::runStreamTask<QZTransferProgress>([executor = executor_, engine = transferEngine_,
                                                      urls = rgb565BinURLs, style, isPuzzle, resolutionWidth,
                                                      resolutionHeight, interImageDelayMilliseconds,
                                                      sessionID = sessionID_](const Feed& out) {
        std::optional<std::int64_t> declared;
        // The declared size is two bytes per pixel and is set only when both dimensions are given;
        // 240 by 280 declares 134400. The bound width > max/2/height rejects, before multiplying,
        // any pair whose product would overflow.
        if (resolutionWidth && resolutionHeight) {
            if (*resolutionWidth < 1) throw QZBLEError::vendorFailed("resolutionWidth must be > 0");
            if (*resolutionHeight < 1) throw QZBLEError::vendorFailed("resolutionHeight must be > 0");
            if (*resolutionWidth > std::numeric_limits<std::int64_t>::max() / 2 / *resolutionHeight)
                throw QZBLEError::vendorFailed("resolution too large");
            declared = *resolutionWidth * *resolutionHeight * 2;
        }
        // Pauses beyond what nanoseconds can count are cut to that.
        const std::uint64_t maxMilliseconds = std::numeric_limits<std::int64_t>::max() / 1'000'000;
        // The cap is int64 max divided by 1000000, about 9.2e12 milliseconds.
        const auto pause = std::chrono::milliseconds(
            static_cast<std::int64_t>(std::min(interImageDelayMilliseconds, maxMilliseconds)));
        for (std::size_t i = 0; i < urls.size(); ++i) {
            // There is no pause before the first file, and none at all for a delay of 0.
            if (i > 0 && interImageDelayMilliseconds != 0) async::sleepFor(pause);
            auto job = request(sessionID, "custom-dial-normal-", QZTransferKind::customDial,
                               QZTransferAdapterKind::normalImage, urls[i].string(), fileSize(urls[i]));
            // Every job carries the total file count, but only the first announces it.
            job.fileCount = static_cast<std::int64_t>(urls.size());
            job.announceFileCount = i == 0;
            job.declaredFileSize = declared;
            forwardFile(engine->start(job), out);
        }
        (void)executor->execute(style);
        (void)executor->execute(detail::customDialPuzzleFlag(isPuzzle));
    });
}

DialService::ProgressStream DialService::installSicheCustomDial(const std::filesystem::path& sourceURL,
                                                                const CustomDialStyleConfig& styleConfig,
                                                                QZTransferAdapterKind adapter,
                                                                std::optional<std::int64_t> boardType,
                                                                std::optional<bool> useNewPath,
                                                                bool useNewStyle) const {
    // Both dependencies are checked before the task starts, since the packaged flow needs the
    // executor and the package builder.
    if (!executor_) return failed(QZBLEError::vendorFailed("command executor is required"));
    if (!dialPackageProvider_) return failed(QZBLEError::vendorFailed("dial package provider unavailable"));
    BLECommand style;
    try {
        style = customDialStyleCommand(styleConfig,
                                       useNewStyle ? CustomDialStyleMode::new_ : CustomDialStyleMode::legacy);
    } catch (const std::invalid_argument& refused) {
        return failed(QZBLEError::vendorFailed(refused.what()));
    }
    return detail::runStreamTask<QZTransferProgress>([executor = executor_, engine = transferEngine_,
                                                      provider = dialPackageProvider_,
                                                      typeProvider = deviceTypeProvider_, sourceURL, style,
                                                      adapter, boardType, useNewPath,
                                                      sessionID = sessionID_](const Feed& out) {
        // The device type is read when the task runs, and its defaults fill only the board type
        // and path flag the caller left unset.
        std::optional<std::int64_t> deviceType;
        if (typeProvider) deviceType = typeProvider();
        const auto defaults = boardDefaults(deviceType);
        QZDialInput input;
        input.sourceURL = sourceURL;
        input.style = QZDialStyle::customImage;
        input.deviceType = deviceType;
        input.boardType = boardType.value_or(defaults.boardType);
        input.useNewPath = useNewPath.value_or(defaults.useNewPath);

        std::optional<std::filesystem::path> package;
        {
            auto building = provider->buildDialPackage(input);
            bool completed = false;
            while (auto value = building.next()) {
                // Each update may carry an output URL, and the latest one is kept. Cancelled and
                // failed end the install, and completed needs a URL already seen.
                if (value->outputURL) package = value->outputURL;
                if (value->status == QZVendorOperationStatus::cancelled)
                    throw QZBLEError::cancelled("dial package provider cancelled");
                if (value->status == QZVendorOperationStatus::failed)
                    throw QZBLEError::vendorFailed(value->message.value_or("dial package provider failed"));
                if (value->status == QZVendorOperationStatus::completed) {
                    if (!package)
                        throw QZBLEError::vendorFailed("dial package provider completed without output URL");
                    completed = true;
                    break;
                }
            }
            // A builder stream that ends without a completed status still proceeds if it reported
            // a URL; only with no URL at all does it fail here.
            if (!completed && !package)
                throw QZBLEError::vendorFailed("dial package provider ended without output URL");
        }
        auto job = request(sessionID, "custom-dial-", QZTransferKind::customDial, adapter, package->string(),
                           fileSize(*package));
        job.deviceType = deviceType;
        // The three command lists hold control 0, then control 1 with the style, then control 2.
        // These are the commands the 568x569 flow sends itself before its files, after them and on
        // failure; runPackagedJob runs them with this executor.
        PackagedTransferJob packaged{std::move(job),
                                     {PackagedTransferCommand::execute(detail::customDialControl(0))},
                                     {PackagedTransferCommand::execute(detail::customDialControl(1)),
                                      PackagedTransferCommand::execute(style)},
                                     {PackagedTransferCommand::execute(detail::customDialControl(2))}};
        auto transfer = engine->runPackagedJob(std::move(packaged), executor);
        detail::forwardAll(transfer, out);
    });
}

}  // namespace qzble
