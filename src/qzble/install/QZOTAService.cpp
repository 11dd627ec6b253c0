/*
 * Runs firmware updates. SiChe updates go through the host SDK: the package is unzipped into a
 * fresh private folder and its files are sorted into NOR or NAND image lists. The SDK is then
 * started, and its events are turned into OTA status events on a stream that only the update task
 * writes. Transfer updates go either to the Zhongke FOTA provider, when the device reports OTA
 * mode 2, or to the transfer engine, and the progress is forwarded onto the caller's stream. SiChe
 * and Zhongke tasks are registered in a shared running-task set, so `cancelRunningUpdates` reaches
 * them. A SiChe update keeps going when its consumer leaves, while the transfer streams cancel
 * their task on termination.
 */
#include "qzble/install/QZOTAService.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/RunningTasks.hpp"
#include "qzble/async/Sleep.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/install/QZZipHandler.hpp"
#include "qzble/install/detail/InstallSupport.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/PrivateFiles.hpp"
#include "qzble/support/UUID.hpp"
#include "qzble/transfer/QZZhongkeFotaTransferProvider.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "qzble/transfer/TransferRequest.hpp"
#include "qzble/transfer/TransferTaskID.hpp"

namespace qzble {

namespace fs = std::filesystem;

namespace {

using EventFeed = async::AsyncStream<QZOTAEvent>::Continuation;
using ProgressStream = async::AsyncThrowingStream<QZTransferProgress>;

// Shared error text for every cancellation exit of a SiChe update.
constexpr const char* kCancelled = "OTA cancelled";

// Model identifiers that get the lower SDK response frequency of 5 instead of 20.
constexpr std::array<std::string_view, 20> kOlderPhones{
    "iPhone1,1", "iPhone1,2", "iPhone2,1", "iPhone3,1", "iPhone3,2", "iPhone3,3", "iPhone4,1",
    "iPhone5,1", "iPhone5,2", "iPhone5,3", "iPhone5,4", "iPhone6,1", "iPhone6,2", "iPhone7,1",
    "iPhone7,2", "iPhone8,1", "iPhone8,2", "iPhone8,4", "iPhone9,1", "iPhone9,2"};

// Returns an empty string when uname fails, which matches no listed model, so the phone is treated
// as newer.
std::string unameMachine() {
    utsname name{};
    if (::uname(&name) != 0) return {};
    return name.machine;
}

// Always ends the stream after the error status, so nothing may be yielded on this feed
// afterwards.
void fail(const EventFeed& out, std::string message, double progress = 0.0) {
    out.yield(QZOTAEvent::statusChanged(QZOTAStatus::error(std::move(message)), progress));
    out.finish();
}

bool isTerminal(QZTransferState state) {
    return state == QZTransferState::completed || state == QZTransferState::failed ||
           state == QZTransferState::cancelled;
}

/// Passes the provider's values on unchanged and its end or error; a cancelled wait (the consumer
/// left, or the update was cancelled) ends the provider's stream, which is its signal to stop,
/// and the update then reports a cancelled value as the transfer engine does.
void forwardZhongkeFota(const std::shared_ptr<QZZhongkeFotaTransferProvider>& provider,
                        const QZZhongkeFotaTransferRequest& request,
                        const ProgressStream::Continuation& out) {
    // The last value seen decides whether a cancelled value still has to be added after the
    // provider's stream ends.
    std::optional<QZTransferProgress> last;
    try {
        auto input = provider->startFota(request);
        while (auto value = input.next()) {
            last = *value;
            out.yield(std::move(*value));
        }
    } catch (...) {
        out.finish(detail::detachedError());
        return;
    }
    // A cancelled value is added only when the provider stopped without a terminal state. It
    // copies the last value, keeping its byte counts, or builds one with zero bytes sent when none
    // arrived.
    if (async::isCancelled() && !(last && isTerminal(last->state))) {
        QZTransferProgress cancelled =
            last ? *last : QZTransferProgress{transferTaskID("ota-"),     request.sessionID,
                                              QZTransferKind::ota,        QZTransferAdapterKind::zk,
                                              QZTransferState::cancelled, 0,
                                              request.totalBytes,         std::nullopt};
        cancelled.state = QZTransferState::cancelled;
        cancelled.error = QZBLEError::cancelled("transfer cancelled");
        out.yield(std::move(cancelled));
    }
    out.finish();
}

/// Removes the update's private unpack directory when the update ends, whatever the outcome.
struct UnpackDirectory {
    // Empty until the update's subdirectory is made, so an update that fails earlier removes
    // nothing.
    fs::path path;
    /// Called before the update's last event, so that a host that saw the end sees no folder.
    void remove() {
        std::error_code ignored;
        // Errors are ignored; a second call after the folder is gone does no harm.
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    // Also covers an exception thrown part-way through the update.
    ~UnpackDirectory() { remove(); }
};

}  // namespace

std::optional<OTANorImageID> OTANorImageIDFromRaw(std::uint8_t raw) {
    // Accepts 0 to 7, matching the eight NOR enumerators.
    if (raw > 7) return std::nullopt;
    return static_cast<OTANorImageID>(raw);
}

std::optional<OTANandImageID> OTANandImageIDFromRaw(std::uint16_t raw) {
    if (raw > 6) return std::nullopt;
    return static_cast<OTANandImageID>(raw);
}

// Only the listed raw values are accepted; 0, 3 and anything above 9 give nullopt.
std::optional<QZOTAChipType> QZOTAChipTypeFromRaw(std::uint8_t raw) {
    switch (raw) {
        case 1:
        case 2:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
            return static_cast<QZOTAChipType>(raw);
        default:
            return std::nullopt;
    }
}

// Only these four chip types can be updated through the host SDK.
bool isSiChe(QZOTAChipType chip) {
    return chip == QZOTAChipType::siChe551 || chip == QZOTAChipType::siChe561 ||
           chip == QZOTAChipType::siChe525 || chip == QZOTAChipType::siChe567;
}

QZOTAService::QZOTAService(std::shared_ptr<QZOTASDK> otaSDK, std::shared_ptr<BLECommandExecutor> executor,
                           std::shared_ptr<QZZipHandler> zipHandler, std::optional<QZBLESessionID> sessionID,
                           std::shared_ptr<TransferEngine> transferEngine,
                           DeviceNameProvider deviceNameProvider, DeviceInfoProvider deviceInfoProvider,
                           std::shared_ptr<QZZhongkeFotaChannel> zhongkeFotaChannel,
                           std::shared_ptr<QZZhongkeFotaTransferProvider> zhongkeFotaTransferProvider,
                           SessionFeatureConfiguration featureConfiguration,
                           ModelIdentifierProvider modelIdentifier, fs::path packageParent)
    : otaSDK_(std::move(otaSDK)),
      executor_(std::move(executor)),
      zipHandler_(std::move(zipHandler)),
      sessionID_(std::move(sessionID)),
      transferEngine_(std::move(transferEngine)),
      deviceNameProvider_(std::move(deviceNameProvider)),
      deviceInfoProvider_(std::move(deviceInfoProvider)),
      zhongkeFotaChannel_(std::move(zhongkeFotaChannel)),
      zhongkeFotaTransferProvider_(std::move(zhongkeFotaTransferProvider)),
      featureConfiguration_(featureConfiguration),
      modelIdentifier_(modelIdentifier ? std::move(modelIdentifier) : ModelIdentifierProvider(unameMachine)),
      packageParent_(std::move(packageParent)),
      running_(std::make_shared<async::RunningTasks>()) {}

bool QZOTAService::isAvailable() const {
    // Both feature flags and an SDK are needed; a transfer engine or session is not.
    return featureConfiguration_.fileTransferEnabled && featureConfiguration_.otaEnabled &&
           otaSDK_ != nullptr;
}

bool QZOTAService::isOlderPhone(const std::string& modelIdentifier) {
    return std::find(kOlderPhones.begin(), kOlderPhones.end(), modelIdentifier) != kOlderPhones.end();
}

// Walks the unpacked folder and classifies regular files by name. Each name is tried against the
// table in order, and the first key contained in the name decides the image. A key that must match
// exactly and does not causes the file to be skipped instead of trying later keys, e.g.
// "outlcpu.bin.bak" contains "outlcpu.bin" but is dropped.
QZOTAService::CollectedPackage QZOTAService::collectPackage(const fs::path& folder, bool nandMode) {
    struct Key {
        std::string_view key;
        bool exact;  // the whole name must equal the key (".bin" appended when missing)
        int id;
    };
    static constexpr std::array<Key, 8> kNor{{{"outapp", false, 0},
                                              {"outres", false, 3},
                                              {"outfont", false, 4},
                                              {"outcom_ota", false, 6},
                                              {"outtinyfont", false, 7},
                                              {"outex", false, 5},
                                              {"outlcpu.bin", true, 1},
                                              {"outlcpu_patch", true, 2}}};
    static constexpr std::array<Key, 6> kNand{{{"outapp", false, 0},
                                               {"outdyn", false, 5},
                                               {"outmusic", false, 6},
                                               {"outroot", false, 3},
                                               {"outlcpu.bin", true, 1},
                                               {"outlcpu_patch", true, 4}}};
    CollectedPackage package;
    std::error_code error;
    // An unreadable folder yields an empty package, which the caller refuses for NOR because no
    // control file is found.
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
    if (error) return package;
    // An error while walking stops the walk and keeps what was collected so far.
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        // Symbolic links are neither followed nor taken: only files inside the package count.
        const auto status = it->symlink_status(error);
        if (error || !fs::is_regular_file(status)) continue;
        const auto name = it->path().filename().string();
        // Any name containing ctrl_packet is the control file; if several are present, the last
        // one walked wins.
        if (name.find("ctrl_packet") != std::string::npos) {
            package.ctrlFile = it->path();
            continue;
        }
        // The resource file is only taken in NAND mode, and only under that exact name.
        if (nandMode && name == "diff") {
            package.resourceFile = it->path();
            continue;
        }
        const auto match = [&](const auto& table) -> std::optional<int> {
            for (const auto& key : table) {
                if (name.find(key.key) == std::string::npos) continue;
                if (key.exact) {
                    const std::string whole =
                        key.key.ends_with(".bin") ? std::string(key.key) : std::string(key.key) + ".bin";
                    if (name != whole) return std::nullopt;
                }
                return key.id;
            }
            return std::nullopt;
        };
        if (nandMode) {
            // Several files may map to the same id; each one is appended.
            if (const auto id = match(kNand))
                package.nandImages.push_back({it->path(), static_cast<OTANandImageID>(*id)});
        } else {
            if (const auto id = match(kNor))
                package.norImages.push_back({it->path(), static_cast<OTANorImageID>(*id)});
        }
    }
    return package;
}

async::AsyncStream<QZOTAEvent> QZOTAService::startOTA(const std::string& deviceIdentifier,
                                                      const std::string& zipFilePath, std::uint8_t chipType) {
    auto [stream, out] = async::AsyncStream<QZOTAEvent>::makeStream();
    if (!isAvailable()) {
        fail(out, "OTA is unavailable");
        return std::move(stream);
    }
    // An unknown raw chip value falls back to siChe551 and goes ahead, while a known chip that is
    // not SiChe is refused.
    const auto chip = QZOTAChipTypeFromRaw(chipType).value_or(QZOTAChipType::siChe551);
    if (!isSiChe(chip)) {
        fail(out, "Unsupported chip type: " + std::to_string(chipType));
        return std::move(stream);
    }
    // Not tied to the consumer: ending the stream does not stop an update; cancelling it does.
    const auto ticket = running_->ticket();
    // The task holds the service alive through shared_from_this, and no termination handler is set
    // on the stream.
    async::Task<void> task([self = shared_from_this(), out = out, deviceIdentifier, zipFilePath, chip] {
        try {
            self->runUpdate(out, deviceIdentifier, zipFilePath, chip);
        } catch (const std::exception& error) {
            fail(out, error.what());
        } catch (...) {
            fail(out, "OTA update failed");
        }
    });
    running_->add(task, ticket);
    return std::move(stream);
}

void QZOTAService::runUpdate(const EventFeed& out, const std::string& deviceIdentifier,
                             const std::string& zipFilePath, QZOTAChipType chip) const {
    // Both checks run on the task, and the busy check runs before any folder is made.
    if (!otaSDK_) return fail(out, "OTA SDK is unavailable");
    if (otaSDK_->isBusy()) return fail(out, "OTA is already in progress");

    // A fresh private folder per update: nothing of an earlier or concurrent package is collected.
    UnpackDirectory unpack;
    // Without a configured parent, the process's private temporary directory is used.
    const fs::path parent = packageParent_.empty() ? privateTemporaryDirectory() : packageParent_;
    const fs::path sicheOTA = makePrivateSubdirectory(parent, "SiCheOTA");
    unpack.path = makePrivateSubdirectory(sicheOTA, "package-" + UUID::random().uuidString());
    // Removes the folder before the error event, so a host that saw the failure finds no leftover
    // files.
    const auto refuse = [&](std::string message) {
        unpack.remove();
        fail(out, std::move(message));
    };
    if (!zipHandler_ || !zipHandler_->unzip(zipFilePath, unpack.path.string())) {
        return refuse("Failed to unzip firmware package");
    }
    // siChe525 and siChe567 use the NAND layout; the other two use NOR and need a control file.
    const bool nandMode = chip == QZOTAChipType::siChe525 || chip == QZOTAChipType::siChe567;
    const auto package = collectPackage(unpack.path, nandMode);
    if (!nandMode && !package.ctrlFile) return refuse("ctrl_packet not found in firmware package");
    if (!otaSDK_->isPoweredOn()) return refuse("Bluetooth not powered on");
    if (async::isCancelled()) return refuse(kCancelled);

    // Listen before the start so that none of its events are missed; this one task reads them
    // after the start, so the update's stream has one writer and a cancellation one ending.
    auto sdkEvents = otaSDK_->makeEventStream();
    out.yield(QZOTAEvent::statusChanged(QZOTAStatus::initializing(), 0.0));
    // The one-second pause comes after the initializing status; a cancelled sleep is swallowed and
    // caught by the check that follows.
    try {
        async::sleepFor(std::chrono::seconds(1));
    } catch (...) {
    }
    if (async::isCancelled()) return refuse(kCancelled);
    // isOlderPhone selects responseFrequency 5 instead of 20 for the NOR starts.
    start(deviceIdentifier, package, chip, isOlderPhone(modelIdentifier_()));

    std::optional<QZOTASDKEvent::Completed> outcome;
    try {
        async::withCancellationHandler(
            [&] {
                while (auto event = sdkEvents.next()) {
                    if (const auto* ble = std::get_if<QZOTASDKEvent::BleStateChanged>(&event->value)) {
                        // Only a power-off is reported, as a disconnected status at 0 progress;
                        // power-on events are dropped.
                        if (!ble->blePoweredOn)
                            out.yield(QZOTAEvent::statusChanged(QZOTAStatus::disconnected(), 0.0));
                    } else if (const auto* progress = std::get_if<QZOTASDKEvent::Progress>(&event->value)) {
                        // Equal counts, 0 of 0 included, report 1.0. Otherwise a positive total
                        // gives the fraction, e.g. 250 of 1000 gives 0.25, and a zero or negative
                        // total with bytes done is dropped.
                        if (progress->completedBytes == progress->totalBytes) {
                            out.yield(QZOTAEvent::statusChanged(QZOTAStatus::upgrading(), 1.0));
                        } else if (progress->totalBytes >= 1) {
                            out.yield(QZOTAEvent::statusChanged(
                                QZOTAStatus::upgrading(), static_cast<double>(progress->completedBytes) /
                                                              static_cast<double>(progress->totalBytes)));
                        }
                    } else if (const auto* done = std::get_if<QZOTASDKEvent::Completed>(&event->value)) {
                        // The first completion ends reading; events after it are never seen.
                        outcome = *done;
                        return;
                    }
                }
            },
            // On the cancelling thread, so that the SDK has been told when the cancel returns.
            [sdk = otaSDK_] {
                try {
                    sdk->stop();
                } catch (...) {
                }
            });
    } catch (...) {
        // An SDK stream that fails ends like one that ends without an outcome.
    }
    // The folder goes before the last event on every path from here.
    unpack.remove();
    if (!outcome)
        return fail(out, async::isCancelled() ? kCancelled : "OTA SDK events ended without completion");
    std::error_code ignored;
    // The package zip is deleted whenever the SDK reports completion, including completion with an
    // error message.
    fs::remove(zipFilePath, ignored);
    out.yield(QZOTAEvent::statusChanged(
        outcome->errorMessage ? QZOTAStatus::error(*outcome->errorMessage) : QZOTAStatus::complete(), 1.0));
    out.finish();
}

// ctrlFile is only dereferenced for the NOR chips, which runUpdate has already required to have
// one. NAND passes the optional resource and control files and a fixed frequency of 4.
void QZOTAService::start(const std::string& deviceIdentifier, const CollectedPackage& package,
                         QZOTAChipType chip, bool older) const {
    switch (chip) {
        case QZOTAChipType::siChe551:
            otaSDK_->startNorV1(deviceIdentifier, *package.ctrlFile, package.norImages, 1, older ? 5 : 20);
            break;
        case QZOTAChipType::siChe561:
            otaSDK_->startNorV2(deviceIdentifier, *package.ctrlFile, package.norImages, true, older ? 5 : 20);
            break;
        default:
            otaSDK_->startNand(deviceIdentifier, package.resourceFile, package.ctrlFile, package.nandImages,
                               true, 4);
            break;
    }
}

// The task is both in the running set and cancelled when the consumer ends the stream, so either
// path stops the provider.
ProgressStream QZOTAService::startZhongkeFota(const QZZhongkeFotaTransferRequest& request) const {
    auto [stream, out] = ProgressStream::makeStream();
    const auto ticket = running_->ticket();
    async::Task<void> task([provider = zhongkeFotaTransferProvider_, request, out = out] {
        forwardZhongkeFota(provider, request, out);
    });
    out.setOnTermination([task](async::StreamTermination) { task.cancel(); });
    running_->add(task, ticket);
    return std::move(stream);
}

void QZOTAService::cancelRunningUpdates() const {
    running_->cancelAll();
}

// Refuses at once with unsupported when the flags, the session or the engine are missing. This
// task is tied only to its stream and is not added to the running set.
ProgressStream QZOTAService::update(const std::string& path, QZTransferAdapterKind adapter,
                                    std::int64_t totalBytes) {
    auto [stream, out] = ProgressStream::makeStream();
    if (!featureConfiguration_.fileTransferEnabled || !featureConfiguration_.otaEnabled || !sessionID_ ||
        !transferEngine_) {
        out.finishThrowing(QZBLEError::unsupported());
        return std::move(stream);
    }
    async::Task<void> task([self = shared_from_this(), out = out, path, adapter, totalBytes] {
        try {
            self->runTransfer(out, path, adapter, totalBytes);
        } catch (...) {
            out.finish(detail::detachedError());
        }
    });
    out.setOnTermination([task](async::StreamTermination) { task.cancel(); });
    return std::move(stream);
}

void QZOTAService::runTransfer(const ProgressStream::Continuation& out, const std::string& path,
                               QZTransferAdapterKind adapter, std::int64_t totalBytes) const {
    // Drains the given stream onto the caller's and then finishes it; an error thrown while
    // reading propagates to the task's catch.
    const auto forward = [&out](ProgressStream input) {
        while (auto value = input.next()) out.yield(std::move(*value));
        out.finish();
    };
    const std::optional<QZBLEDeviceInfo> info = deviceInfoProvider_ ? deviceInfoProvider_() : std::nullopt;
    const auto deviceType = info ? info->deviceType : std::nullopt;
    // The name provider wins; the device info's name is used only when it returns nothing.
    std::optional<std::string> deviceName = deviceNameProvider_ ? deviceNameProvider_() : std::nullopt;
    if (!deviceName && info) deviceName = info->name;

    // OTA mode 2 takes the Zhongke route whatever adapter was asked for, and it fails when either
    // Zhongke dependency is missing.
    if (info && info->otaMode == 2) {
        if (!zhongkeFotaTransferProvider_ || !zhongkeFotaChannel_) {
            throw QZBLEError::vendorFailedMessage(
                "Zhongke custom FOTA (otaMode=0x02) requires a Zhongke FOTA provider");
        }
        return forward(startZhongkeFota(
            QZZhongkeFotaTransferRequest{*sessionID_, path, totalBytes, zhongkeFotaChannel_}));
    }
    // For the nordic adapter on device type 3, two unanswered commands are written before the
    // engine starts, in this order.
    if (adapter == QZTransferAdapterKind::nordic && deviceType == 3) {
        if (!executor_) throw QZBLEError::vendorFailedMessage("command executor is required");
        executor_->execute(commands::unanswered({0x01, 0x01, 0x02, 0x02, 0x03, 0x03}));
        executor_->execute(commands::unanswered({0x55, 0xDF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
    const TransferRequest request{transferTaskID("ota-"),
                                  *sessionID_,
                                  QZTransferKind::ota,
                                  adapter,
                                  path,
                                  totalBytes,
                                  std::nullopt,
                                  std::nullopt,
                                  std::nullopt,
                                  1,
                                  true,
                                  std::nullopt,
                                  deviceName,
                                  deviceType};
    // The engine's progress, end or error is passed through unchanged.
    forward(transferEngine_->start(request));
}

}  // namespace qzble
