/*
 * Installs files on the device by one of two routes: the host's dial SDK, or the command channel
 * through DialTransferBLEService. Each entry point checks fileTransferEnabled first, and then
 * checks whether its route is available. SDK installs open the SDK event stream before calling
 * push. They then map Progress percents to installing fractions until the first Completed event,
 * and if the stream ends before that they report an error. Command-route installs map the
 * transfer's block callbacks to fractions. Music and picture installs also send result reports to
 * the device around the push, and these reports never turn a success into an error event.
 */
#include "qzble/install/QZFileInstallService.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "qzble/async/Task.hpp"
#include "qzble/features/extras/ExtrasCommandBuilder.hpp"
#include "qzble/features/music/MusicCommandBuilder.hpp"
#include "qzble/install/DialTransferBLEService.hpp"
#include "qzble/install/QZDialSDK.hpp"
#include "qzble/install/QZZipHandler.hpp"
#include "qzble/install/detail/InstallCommands.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/support/ErrorText.hpp"
#include "qzble/support/PrivateFiles.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

namespace {

using Status = QZFileInstallStatus;
using Event = QZFileInstallEvent;

// Matched exactly and case-sensitively by maxSliceLength; no prefix or pattern matching.
constexpr std::array<std::string_view, 20> kOlderPhones = {
    "iPhone1,1", "iPhone1,2", "iPhone2,1", "iPhone3,1", "iPhone3,2", "iPhone3,3", "iPhone4,1",
    "iPhone5,1", "iPhone5,2", "iPhone5,3", "iPhone5,4", "iPhone6,1", "iPhone6,2", "iPhone7,1",
    "iPhone7,2", "iPhone8,1", "iPhone8,2", "iPhone8,4", "iPhone9,1", "iPhone9,2"};

/// A stream that reports `event` and ends.
QZFileInstallStream single(Event event) {
    auto [stream, out] = QZFileInstallStream::makeStream();
    (void)out.yield(std::move(event));
    out.finish();
    return std::move(stream);
}

// Every error event carries progress 0.0, whatever the install had reached.
Event error(std::string message) {
    return Event::statusChanged(Status::error(std::move(message)), 0.0);
}

/// Runs `body` on a task of its own that the consumer's end of the stream does not stop; a throw
/// that escapes it becomes the final error event.
QZFileInstallStream runInstall(std::function<void(const QZFileInstallStream::Continuation&)> body) {
    auto [stream, out] = QZFileInstallStream::makeStream();
    (void)out.yield(Event::statusChanged(Status::initializing(), 0.0));
    // The task is started after the initializing event is queued, so that event always comes
    // first. Finish runs on both the normal path and the caught-throw path.
    async::Task<void>([out = out, body = std::move(body)] {
        try {
            body(out);
        } catch (...) {
            (void)out.yield(error(describeError(std::current_exception())));
        }
        out.finish();
    });
    return std::move(stream);
}

/// Tries `command`; reports whether it went through.
bool tryExecute(const std::shared_ptr<BLECommandExecutor>& executor, const BLECommand& command) {
    // The executor's answer is discarded; any exception, whatever its type, counts as not gone
    // through.
    try {
        (void)executor->execute(command);
        return true;
    } catch (...) {
        return false;
    }
}

/// Removes a picture's temporary file when the install ends, whatever the outcome.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    // The error_code overload keeps a failed or needless removal from throwing out of the
    // destructor.
    ~TemporaryFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace

std::string UnameModelIdentifierProvider::hardwareModelIdentifier() {
    struct utsname names {};
    // A failing uname gives an empty identifier, which matches no table entry, so maxSliceLength
    // picks 10240.
    if (uname(&names) != 0) return {};
    return names.machine;
}

// The executor is copied rather than moved because the DialTransferBLEService built below needs it
// too.
QZFileInstallService::QZFileInstallService(std::shared_ptr<BLECommandExecutor> executor,
                                           std::uint8_t chipType, std::shared_ptr<QZDialSDK> dialSDK,
                                           std::shared_ptr<QZImageConverter> imageConverter,
                                           std::shared_ptr<QZZipHandler> zipHandler,
                                           SessionFeatureConfiguration featureConfiguration,
                                           std::shared_ptr<QZModelIdentifierProvider> modelIdentifier)
    : executor_(executor),
      bleService_(std::make_shared<DialTransferBLEService>(executor)),
      chipType_(chipType),
      dialSDK_(std::move(dialSDK)),
      imageConverter_(std::move(imageConverter)),
      zipHandler_(std::move(zipHandler)),
      featureConfiguration_(featureConfiguration),
      modelIdentifier_(modelIdentifier ? std::move(modelIdentifier)
                                       : std::make_shared<UnameModelIdentifierProvider>()) {}

bool QZFileInstallService::isSicheChip(std::uint8_t chipType) {
    return chipType == 2 || chipType == 4 || chipType == 5 || chipType == 8;
}

// Example: "iPhone9,2" is in the table and gives 1024; "iPhone10,1" is not, so it gives 10240.
std::int64_t QZFileInstallService::maxSliceLength(const std::string& modelIdentifier) {
    const bool older =
        std::find(kOlderPhones.begin(), kOlderPhones.end(), modelIdentifier) != kOlderPhones.end();
    return older ? 1024 : 10240;
}

// Any substring counts: "code 133" contains "33" and so becomes "Device storage full".
std::string QZFileInstallService::sdkFailureText(const std::string& message) {
    if (message.find("33") != std::string::npos || message.find("37") != std::string::npos)
        return "Device storage full";
    return message;
}

// A SiChe chip without an SDK falls back to the command route for dials and is refused for
// app-market and music installs.
bool QZFileInstallService::sdkRoute() const {
    return isSicheChip(chipType_) && dialSDK_ != nullptr;
}

// BleStateChanged events are skipped. The loop returns at the first Completed, leaving any later
// events unread. The caller must finish the stream, because this method never does.
void QZFileInstallService::runSdkEvents(async::AsyncStream<QZDialSDKEvent>& events, const Feed& out) {
    while (auto event = events.next()) {
        if (auto* progress = std::get_if<QZDialSDKEvent::Progress>(&event->value)) {
            (void)out.yield(
                Event::statusChanged(Status::installing(), static_cast<double>(progress->percent) / 100.0));
        } else if (auto* completed = std::get_if<QZDialSDKEvent::Completed>(&event->value)) {
            if (completed->errorMessage) {
                (void)out.yield(error(sdkFailureText(*completed->errorMessage)));
            } else {
                (void)out.yield(Event::statusChanged(Status::complete(), 1.0));
            }
            return;
        }
    }
    (void)out.yield(error("Dial SDK events ended without completion"));
}

// On the SDK route a dial is pushed as a package; otherwise the file goes over the command channel
// in blocks of the command-route MTU.
QZFileInstallStream QZFileInstallService::installDial(const std::string& filePath) {
    if (!featureConfiguration_.fileTransferEnabled) return single(error("File transfer is unavailable"));
    if (sdkRoute()) return packagePush(filePath, DialInstallType::dial);
    return runInstall([bleService = bleService_, filePath](const Feed& out) {
        // The fraction is (index + 1) / count: with count 4, index 0 gives 0.25 and index 3 gives
        // 1.0. Complete is sent only from the call marked last, and a throw from transfer becomes
        // the error event in runInstall.
        bleService->transfer(
            filePath, kCommandRouteMTU, [&out](std::int64_t index, std::int64_t count, bool last) {
                (void)out.yield(Event::statusChanged(
                    Status::installing(), static_cast<double>(index + 1) / static_cast<double>(count)));
                if (last) (void)out.yield(Event::statusChanged(Status::complete(), 1.0));
            });
    });
}

QZFileInstallStream QZFileInstallService::installAppMarket(const std::string& filePath) {
    if (!featureConfiguration_.fileTransferEnabled) return single(error("File transfer is unavailable"));
    // App-market packages have no command-route fallback.
    if (!sdkRoute()) return single(error("AppMarket requires SiChe + SFDialPlateSDK"));
    return packagePush(filePath, DialInstallType::js);
}

// Unlike runInstall, the SDK setup runs on the caller's thread. A throw from makeEventStream, the
// model provider or push ends the stream at once with an error event.
QZFileInstallStream QZFileInstallService::packagePush(const std::string& filePath, DialInstallType type) {
    auto [stream, out] = QZFileInstallStream::makeStream();
    (void)out.yield(Event::statusChanged(Status::initializing(), 0.0));
    std::shared_ptr<async::AsyncStream<QZDialSDKEvent>> events;
    try {
        // The event stream is opened before push so that no event sent during push is missed. It
        // is held by a shared pointer so that the task below can take it.
        events = std::make_shared<async::AsyncStream<QZDialSDKEvent>>(dialSDK_->makeEventStream());
        const auto slice = maxSliceLength(modelIdentifier_->hardwareModelIdentifier());
        dialSDK_->push("", rawValue(type), std::filesystem::path(filePath), slice, false);
    } catch (...) {
        (void)out.yield(error(describeError(std::current_exception())));
        out.finish();
        return std::move(stream);
    }
    // shared_from_this keeps the service alive for the event loop; it requires the service to be
    // owned by a shared_ptr.
    async::Task<void>([self = shared_from_this(), events, out = out] {
        self->runSdkEvents(*events, out);
        out.finish();
    });
    return std::move(stream);
}

QZFileInstallStream QZFileInstallService::installMusic(const std::string& filePath) {
    if (!featureConfiguration_.fileTransferEnabled) return single(error("File transfer is unavailable"));
    if (!sdkRoute()) return single(error("Music requires SiChe + SFDialPlateSDK"));
    // Here every SDK call runs inside the install task, so a throw becomes the error event through
    // runInstall.
    return runInstall([self = shared_from_this(), filePath](const Feed& out) {
        (void)tryExecute(self->executor_, MusicCommandBuilder{}.sendTransportStatus(0, 0));
        auto events = self->dialSDK_->makeEventStream();
        const auto slice = maxSliceLength(self->modelIdentifier_->hardwareModelIdentifier());
        self->dialSDK_->push("", rawValue(DialInstallType::music), std::filesystem::path(filePath), slice,
                             true);
        while (auto event = events.next()) {
            if (auto* progress = std::get_if<QZDialSDKEvent::Progress>(&event->value)) {
                (void)out.yield(Event::statusChanged(Status::installing(),
                                                     static_cast<double>(progress->percent) / 100.0));
            } else if (auto* completed = std::get_if<QZDialSDKEvent::Completed>(&event->value)) {
                // The device is told (1, 1) on failure and (1, 0) on success. Unlike the other SDK
                // routes, the error text is passed on as is, without sdkFailureText.
                const bool failed = completed->errorMessage.has_value();
                (void)tryExecute(self->executor_,
                                 MusicCommandBuilder{}.sendTransportStatus(1, failed ? 1 : 0));
                (void)out.yield(failed ? error(*completed->errorMessage)
                                       : Event::statusChanged(Status::complete(), 1.0));
                return;
            }
        }
        (void)tryExecute(self->executor_, MusicCommandBuilder{}.sendTransportStatus(1, 1));
        (void)out.yield(error("Dial SDK events ended without completion"));
    });
}

// ---- pictures ----

QZFileInstallStream QZFileInstallService::installCustomDial(const Bytes& imageData,
                                                            const CustomDialStyleConfig& styleConfig) {
    // Only invalid_argument is turned into an error event here; any other exception from building
    // the style command reaches the caller.
    if (!featureConfiguration_.fileTransferEnabled) return single(error("File transfer is unavailable"));
    try {
        (void)detail::fileInstallStyleCommand(styleConfig);  // a style that does not fit is refused up front
    } catch (const std::invalid_argument& refused) {
        return single(error(refused.what()));
    }
    // The SDK route needs the converter as well as sdkRoute; without it a custom dial takes the
    // command route even on a SiChe chip.
    if (sdkRoute() && imageConverter_) return imagePush(imageData, ImageKind::customDial, styleConfig, {});
    return customDialOverCommands(imageData, styleConfig);
}

QZFileInstallStream QZFileInstallService::installWallpaper(const Bytes& imageData) {
    if (!featureConfiguration_.fileTransferEnabled) return single(error("File transfer is unavailable"));
    if (!(sdkRoute() && imageConverter_)) return single(error("Wallpaper requires SiChe + SFDialPlateSDK"));
    return imagePush(imageData, ImageKind::wallpaper, {}, {});
}

QZFileInstallStream QZFileInstallService::installAvatar(const Bytes& imageData, const std::string& nickname) {
    if (!featureConfiguration_.fileTransferEnabled) return single(error("File transfer is unavailable"));
    if (!(sdkRoute() && imageConverter_)) return single(error("Avatar requires SiChe + SFDialPlateSDK"));
    return imagePush(imageData, ImageKind::avatar, {}, nickname);
}

QZFileInstallStream QZFileInstallService::imagePush(const Bytes& imageData, ImageKind kind,
                                                    const CustomDialStyleConfig& style,
                                                    const std::string& nickname) {
    // Everything the task needs is captured by value, and the service is kept alive through self.
    return runInstall([self = shared_from_this(), imageData, kind, style, nickname](const Feed& out) {
        const auto executor = self->executor_;
        // Chip codes 5 and 8 use the dyn/ paths; the other SiChe codes (2 and 4) use ex/ and sys/.
        const bool newPaths = self->chipType_ == 5 || self->chipType_ == 8;
        const std::string background = newPaths ? "dyn/resource/clock_bg.bin" : "ex/resource/clock_bg.bin";
        const std::string avatar = newPaths ? "dyn/app/setting/avatar.bin" : "sys/app/setting/avatar.bin";
        // Custom dials and wallpapers write the same background file and differ only in the
        // install type they push.
        const std::string fileName = kind == ImageKind::avatar ? avatar : background;
        const auto type =
            kind == ImageKind::customDial ? DialInstallType::custom : DialInstallType::wallpaper;
        // The device is told the outcome before the host is; a failing report changes no event.
        const auto onFailure = [&]() -> std::exception_ptr {
            // Wallpaper sends no report, so for it this always returns null. For the other kinds
            // it returns the error of the one report it sends.
            try {
                if (kind == ImageKind::customDial) (void)executor->execute(detail::customDialReport(false));
                if (kind == ImageKind::avatar) (void)executor->execute(detail::avatarResult(nickname, 1));
            } catch (...) {
                return std::current_exception();
            }
            return nullptr;
        };
        const auto onSuccess = [&] {
            if (kind == ImageKind::customDial) {
                // The style command is sent only after the success report has gone through.
                if (tryExecute(executor, detail::customDialReport(true)))
                    (void)tryExecute(executor, detail::fileInstallStyleCommand(style));
            } else if (kind == ImageKind::avatar) {
                (void)tryExecute(executor, detail::avatarResult(nickname, 0));
            }
        };

        // A missing zip handler leaves this empty, and the install then takes the failed-zip path.
        std::optional<std::filesystem::path> archive;
        try {
            const Bytes bin = self->imageConverter_->convertPNGToBIN(imageData, self->chipType_);
            archive = self->zipHandler_ ? self->zipHandler_->createZip(bin, fileName) : std::nullopt;
        } catch (...) {
            // Taken before onFailure runs, so the host hears the converter's or zip handler's
            // error and not a report's.
            const auto failure = std::current_exception();
            (void)onFailure();
            (void)out.yield(error(describeError(failure)));
            return;
        }
        // For a wallpaper onFailure never returns an error, so the host always hears "Failed to
        // create zip".
        if (!archive) {
            // A report that does not go through is tried once more, and its error is what the host hears.
            if (const auto failure = onFailure()) {
                (void)onFailure();
                (void)out.yield(error(describeError(failure)));
            } else {
                (void)out.yield(error("Failed to create zip"));
            }
            return;
        }
        // Opened before push, as in packagePush, so that early events are not lost.
        auto events = self->dialSDK_->makeEventStream();
        const auto slice = maxSliceLength(self->modelIdentifier_->hardwareModelIdentifier());
        self->dialSDK_->push("", rawValue(type), *archive, slice, false);
        while (auto event = events.next()) {
            if (auto* progress = std::get_if<QZDialSDKEvent::Progress>(&event->value)) {
                (void)out.yield(Event::statusChanged(Status::installing(),
                                                     static_cast<double>(progress->percent) / 100.0));
            } else if (auto* completed = std::get_if<QZDialSDKEvent::Completed>(&event->value)) {
                // A failing push tells the device first; the device reports cannot change the
                // event the host hears.
                if (completed->errorMessage) {
                    (void)onFailure();
                    (void)out.yield(error(sdkFailureText(*completed->errorMessage)));
                } else {
                    onSuccess();
                    (void)out.yield(Event::statusChanged(Status::complete(), 1.0));
                }
                return;
            }
        }
        (void)onFailure();
        (void)out.yield(error("Dial SDK events ended without completion"));
    });
}

// The style command built in installCustomDial is built again here, after it has already passed
// validation.
QZFileInstallStream QZFileInstallService::customDialOverCommands(const Bytes& imageData,
                                                                 const CustomDialStyleConfig& styleConfig) {
    return runInstall(
        [executor = executor_, bleService = bleService_, imageData, styleConfig](const Feed& out) {
            const BLECommand style = detail::fileInstallStyleCommand(styleConfig);
            const auto directory = makePrivateSubdirectory(privateTemporaryDirectory(), "install-images");
            // The file is removed when this lambda returns or throws, because the TemporaryFile
            // goes out of scope.
            const TemporaryFile file(
                writeFileAtomically(directory, "dial_" + UUID::random().uuidString() + ".bin", imageData));
            // The last flag is ignored here. Complete is sent only after the style command has
            // been executed, and a throw from that command becomes the error event.
            bleService->transfer(
                file.path().string(), kCommandRouteMTU, [&out](std::int64_t index, std::int64_t count, bool) {
                    (void)out.yield(Event::statusChanged(
                        Status::installing(), static_cast<double>(index + 1) / static_cast<double>(count)));
                });
            (void)executor->execute(style);
            (void)out.yield(Event::statusChanged(Status::complete(), 1.0));
        });
}

}  // namespace qzble
