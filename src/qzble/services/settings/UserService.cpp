/*
 * Sends profile and menstrual frames through the executor and answers the device's avatar request
 * by handing that answer to a UserInfoService built on the spot from the same executor and
 * builder. The image-based avatar answer runs in a task of its own: it reads the device type from
 * the provider, derives board type and avatar path when they are not given, drains the package
 * provider's stream into a built package, then forwards the ready-package answer's progress into
 * the returned stream. A missing session, engine or package provider is reported as an
 * already-failed stream rather than as an exception at the call.
 */
#include "qzble/services/settings/UserService.hpp"

#include <exception>
#include <filesystem>
#include <utility>

#include "qzble/async/Task.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZUserProfile.hpp"
#include "qzble/services/settings/PeriodModel.hpp"
#include "qzble/services/settings/SettingsCrcAutoResponder.hpp"
#include "qzble/services/settings/UserInfoService.hpp"
#include "qzble/transfer/QZAvatarPackageProvider.hpp"
#include "qzble/transfer/TransferEngine.hpp"

namespace qzble {

namespace {

// Type and compare values of the sync-end frame that syncProfile sends for a manual checksum
// report.
constexpr std::int64_t kUserChecksum = 0;
constexpr std::int64_t kManualReport = 2;

// Callers get a stream that fails on its first read instead of a throw at the call, so every
// avatar-stream error reaches the consumer the same way.
UserService::ProgressStream failedStream(QZBLEError error) {
    auto [stream, out] = UserService::ProgressStream::makeStream();
    out.finishThrowing(std::move(error));
    return std::move(stream);
}

// What the package step has learnt so far; a value that carries a field replaces it.
struct PackageSoFar {
    std::optional<std::filesystem::path> url;
    std::optional<std::int64_t> avatarCRC;
    std::optional<std::int64_t> totalBytes;

    // A later value without a field keeps the earlier one, e.g. URL in the first value, checksum
    // in the second and only the completed status in the third still yields a full package.
    void take(const QZAvatarPackageProgress& value) {
        if (value.outputURL) url = value.outputURL;
        if (value.avatarCRC) avatarCRC = value.avatarCRC;
        if (value.totalBytes) totalBytes = value.totalBytes;
    }
};

struct BuiltAvatarPackage {
    std::filesystem::path url;
    std::int64_t avatarCRC = 0;
    std::int64_t totalBytes = 0;
};

// The size of the package file; fails with the file system's error.
BuiltAvatarPackage built(const PackageSoFar& so) {
    // A reported total wins; otherwise the size of the file on disk is used, e.g. no totalBytes
    // and a 4096-byte file give 4096. Callers make sure url and avatarCRC are set, since both are
    // dereferenced here.
    const auto size =
        so.totalBytes ? *so.totalBytes : static_cast<std::int64_t>(std::filesystem::file_size(*so.url));
    return {*so.url, *so.avatarCRC, size};
}

// Reads the provider's stream to the package, or throws what ends the avatar stream.
BuiltAvatarPackage buildPackage(QZAvatarPackageProvider& provider, const QZAvatarInput& input) {
    // The loop returns or throws at the first cancelled, failed or completed status; later values
    // are never read.
    auto progress = provider.buildAvatarPackage(input);
    PackageSoFar so;
    while (auto value = progress.next()) {
        so.take(*value);
        switch (value->status) {
            case QZVendorOperationStatus::cancelled:
                throw QZBLEError::cancelled("avatar package provider cancelled");
            case QZVendorOperationStatus::failed:
                throw QZBLEError::vendorFailed(value->message.value_or("avatar package provider failed"));
            case QZVendorOperationStatus::completed:
                // Fields from earlier values count too, because take runs before the switch.
                if (!so.url || !so.avatarCRC)
                    throw QZBLEError::vendorFailed(
                        "avatar package provider completed without output URL or CRC");
                return built(so);
            default:
                break;  // disconnected and timed out included: the provider decides when it is over
        }
    }
    // The stream ended without any terminal status; the package is still accepted as long as the
    // URL and the checksum arrived.
    if (!so.url || !so.avatarCRC)
        throw QZBLEError::vendorFailed("avatar package provider ended without output URL or CRC");
    return built(so);
}

}  // namespace

UserService::UserService(std::shared_ptr<BLECommandExecutor> executor,
                         std::optional<QZBLESessionID> sessionID,
                         std::shared_ptr<TransferEngine> transferEngine,
                         std::shared_ptr<QZAvatarPackageProvider> avatarPackageProvider,
                         DeviceTypeProvider deviceTypeProvider)
    : executor_(std::move(executor)),
      sessionID_(std::move(sessionID)),
      transferEngine_(std::move(transferEngine)),
      avatarPackageProvider_(std::move(avatarPackageProvider)),
      deviceTypeProvider_(std::move(deviceTypeProvider)) {}

// The reply is discarded; a failure leaves as the executor's exception and stops any later frame
// of the same call.
void UserService::send(const BLECommand& command) const {
    (void)executor_->execute(command);
}

void UserService::setProfile(const QZUserProfile& profile) const {
    // resolvedAge supplies the age; the builder clamps each value to what its field can carry.
    send(builder_.setUserInfo(profile.heightCM, profile.weightKG, profile.resolvedAge(), profile.gender,
                              profile.stepDistanceCM, profile.distanceUnit, profile.targetSteps,
                              profile.temperatureUnit, profile.energyUnit));
}

void UserService::syncProfile(const QZUserProfile& profile, bool includeTemperatureUnit,
                              bool reportManualCrcEnd) const {
    setProfile(profile);
    // Each frame goes out only after the previous one returned, so a failed profile frame also
    // stops the temperature unit and the report.
    if (includeTemperatureUnit) send(builder_.sendTemperatureUnit(profile.temperatureUnit));
    if (reportManualCrcEnd)
        send(builder_.synchronizeInfoEnd(kUserChecksum, kManualReport,
                                         SettingsCrcAutoResponder::userProfileCRC(profile)));
}

void UserService::sendMenstrualCrcResult(std::int64_t index, std::int64_t status) const {
    send(builder_.sendMenstruationCheckPass(index, status));
}

void UserService::sendMenstrual(const std::vector<PeriodModel>& list, std::int64_t crc) const {
    send(builder_.sendMenstruationPeriods(list, crc));
}

bool UserService::respondAvatarRequest(std::int64_t deviceAvatarCRC, std::int64_t localAvatarCRC,
                                       const std::string& nickname) const {
    // The temporary UserInfoService shares this service's executor and builder, so the answer is
    // the same as calling it directly.
    return UserInfoService(executor_, builder_)
        .respondAvatarRequest(deviceAvatarCRC, localAvatarCRC, nickname);
}

UserService::ProgressStream UserService::respondAvatarRequest(
    std::int64_t deviceAvatarCRC, std::int64_t localAvatarCRC, const std::string& nickname,
    const std::string& avatarZipPath, std::int64_t totalBytes, QZTransferAdapterKind adapter) const {
    // The equal-checksum answer needs neither session nor engine, but both are still required by
    // this form.
    if (!sessionID_ || !transferEngine_)
        return failedStream(QZBLEError::vendorFailed("transfer engine is required"));
    return UserInfoService(executor_, builder_)
        .respondAvatarRequest(deviceAvatarCRC, localAvatarCRC, nickname, avatarZipPath, totalBytes, adapter,
                              transferEngine_, *sessionID_);
}

// E.g. device type 8 gives 1, 5 gives 2, while an absent type or 7 gives 0.
std::int64_t UserService::boardTypeFor(std::optional<std::int64_t> deviceType) {
    if (!deviceType) return 0;
    switch (*deviceType) {
        case 4:
        case 8:
            return 1;
        case 5:
            return 2;
        default:
            return 0;
    }
}

bool UserService::usesNewAvatarPath(std::optional<std::int64_t> deviceType) {
    // Comparing an empty optional with an integer is false, so an unknown device type uses the old
    // path.
    return deviceType == 5 || deviceType == 8;
}

UserService::ProgressStream UserService::respondAvatarRequest(std::int64_t deviceAvatarCRC,
                                                              const std::string& nickname,
                                                              const Bytes& avatarImageData,
                                                              QZTransferAdapterKind adapter,
                                                              std::optional<std::int64_t> boardType,
                                                              std::optional<bool> useNewAvatarPath) const {
    // Checked before the task starts, so these failures do no work and call no provider.
    if (!sessionID_ || !transferEngine_)
        return failedStream(QZBLEError::vendorFailed("transfer engine is required"));
    if (!avatarPackageProvider_)
        return failedStream(QZBLEError::vendorFailed("avatar package provider unavailable"));

    auto [stream, out] = ProgressStream::makeStream();
    // The UserInfoService and the shared pointers are copied into the task, which keeps executor,
    // engine and providers alive even after this object is gone.
    async::Task<void> task([answer = UserInfoService(executor_, builder_), out = out, deviceAvatarCRC,
                            nickname, avatarImageData, adapter, boardType, useNewAvatarPath,
                            sessionID = *sessionID_, engine = transferEngine_,
                            provider = avatarPackageProvider_, deviceTypeProvider = deviceTypeProvider_] {
        std::exception_ptr failure;
        try {
            // An empty provider gives no device type, which leads to board type 0 and the old
            // avatar path unless the caller gave them.
            const auto deviceType = deviceTypeProvider ? deviceTypeProvider() : std::nullopt;
            // Given values win over derived ones, e.g. board type 3 with device type 5 stays 3,
            // while an absent useNewAvatarPath with device type 5 becomes true.
            const QZAvatarInput input{avatarImageData, nickname, deviceType,
                                      boardType.value_or(boardTypeFor(deviceType)),
                                      useNewAvatarPath.value_or(usesNewAvatarPath(deviceType))};
            // A cancelled or failed provider throws here and ends the stream with that error; no
            // frame has been sent at that point, so no high-speed off is needed.
            const auto package = buildPackage(*provider, input);
            // The package's checksum serves as the local one: if it equals the device's, only the
            // name is sent and the package is not transferred.
            auto progress = answer.respondAvatarRequest(deviceAvatarCRC, package.avatarCRC, nickname,
                                                        package.url.string(), package.totalBytes, adapter,
                                                        engine, sessionID);
            while (auto value = progress.next()) out.yield(std::move(*value));
        } catch (...) {
            failure = std::current_exception();
        }
        // Handed over once its handler has been left, so the consumer holds the last reference.
        if (failure) return out.finish(std::move(failure));
        out.finish();
    });
    // When the stream ends from the consumer side, the task is cancelled; the handler keeps its
    // own copy of the task.
    out.setOnTermination([task](async::StreamTermination) { task.cancel(); });
    return std::move(stream);
}

}  // namespace qzble
