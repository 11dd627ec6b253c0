/*
 * Turns each user-side request into one frame from the builder and sends it through the shared
 * executor, so every sender fails with the executor's error unchanged. The avatar answer comes in
 * three forms: a check that sends the user name only when the checksums match, a synchronous form
 * that wraps a caller-supplied transfer between high-speed on and off, and a streaming form that
 * runs the transfer as a packaged job on a transfer engine inside a task of its own. In both
 * transfer forms high-speed off is tried on each failure after high-speed on was sent, before the
 * error leaves.
 */
#include "qzble/services/settings/UserInfoService.hpp"

#include <exception>
#include <utility>

#include "qzble/async/Task.hpp"
#include "qzble/install/TransferService.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/services/settings/DeviceService.hpp"
#include "qzble/services/settings/PeriodModel.hpp"
#include "qzble/transfer/TransferEngine.hpp"

namespace qzble {

namespace {

// Status passed to each user-name frame that answers an avatar request, whether the checksums
// matched or an avatar was just transferred.
constexpr std::int64_t kNameStatusDone = 0;

// Tries the command and ignores its outcome: used on the way out of a failure, whose own error
// is the one reported.
void sendQuietly(BLECommandExecutor& executor, const BLECommand& command) {
    try {
        (void)executor.execute(command);
    } catch (...) {
    }
}

}  // namespace

// The builder is held by value; it declares no data members, so any copy behaves the same.
UserInfoService::UserInfoService(std::shared_ptr<BLECommandExecutor> executor, UserInfoCommandBuilder builder)
    : executor_(std::move(executor)), builder_(builder) {}

// The executor's reply is discarded; only its exception matters, so each public sender fails
// exactly as the executor does.
void UserInfoService::send(const BLECommand& command) const {
    (void)executor_->execute(command);
}

void UserInfoService::syncContact(const std::string& name, const std::string& phone,
                                  std::int64_t index) const {
    // Type 0 makes contactSlot use the index itself, clamped to 0-255 (index 3 gives slot 3); the
    // phone frame goes out only if this execute returned without throwing.
    send(builder_.sendContactName(name, index, 0));
    send(builder_.sendContactPhone(phone, index, 0));
}

void UserInfoService::syncSOSContact(std::int64_t index, std::int64_t count) const {
    send(builder_.sendSOSContact(index, count));
}

void UserInfoService::syncUserName(const std::string& name, std::int64_t avatarCRC,
                                   std::int64_t status) const {
    send(builder_.sendUserName(name, avatarCRC, status));
}

void UserInfoService::syncMenstruationPeriods(const std::vector<PeriodModel>& periods,
                                              std::int64_t crc) const {
    send(builder_.sendMenstruationPeriods(periods, crc));
}

void UserInfoService::syncMenstruationCheckPass(std::int64_t index, std::int64_t status) const {
    send(builder_.sendMenstruationCheckPass(index, status));
}

void UserInfoService::sendStationMessage(const std::string& text) const {
    send(builder_.sendStationMessage(text));
}

void UserInfoService::sendStationNews(const std::string& title, const std::string& content) const {
    send(builder_.sendStationNews(title, content));
}

void UserInfoService::sendFirstConnectStatus(std::int64_t status, const std::string& phoneModel,
                                             const std::string& userId) const {
    send(builder_.sendFirstConnectStatus(status, phoneModel, userId));
}

void UserInfoService::queryClassicBTStatus() const {
    send(builder_.queryClassicBTStatus());
}

void UserInfoService::untieClassicBT() const {
    send(builder_.untieClassicBT());
}

void UserInfoService::queryAudioBTStatus() const {
    send(builder_.queryAudioBTStatus());
}

void UserInfoService::sendAudioBluetoothPairingStatus(bool isPaired) const {
    send(builder_.sendAudioBluetoothPairingStatus(isPaired));
}

void UserInfoService::setContinuousTemperature(bool enabled) const {
    send(builder_.setContinuousTemperature(enabled));
}

void UserInfoService::setOneTemperature(bool enabled) const {
    send(builder_.setOneTemperature(enabled));
}

bool UserInfoService::respondAvatarRequest(std::int64_t deviceAvatarCRC, std::int64_t localAvatarCRC,
                                           const std::string& nickname) const {
    // A mismatch means the device lacks the current avatar; nothing is sent, so the caller can
    // transfer it first.
    if (deviceAvatarCRC != localAvatarCRC) return false;
    // The device's checksum is echoed; it equals the local one at this point.
    send(builder_.sendUserName(nickname, deviceAvatarCRC, kNameStatusDone));
    return true;
}

bool UserInfoService::respondAvatarRequest(std::int64_t deviceAvatarCRC, std::int64_t localAvatarCRC,
                                           const std::string& nickname,
                                           const std::function<void()>& transferAvatar) const {
    // Delegating keeps the equal case identical to the three-argument form, including its true
    // result.
    if (deviceAvatarCRC == localAvatarCRC)
        return respondAvatarRequest(deviceAvatarCRC, localAvatarCRC, nickname);
    // Sent before the try block: if turning high-speed on fails, that error propagates and no off
    // command follows.
    send(DeviceService::highSpeedModeCommand(true));
    try {
        // An empty function is skipped, so the name still goes out with the local checksum and no
        // transfer takes place.
        if (transferAvatar) transferAvatar();
        send(builder_.sendUserName(nickname, localAvatarCRC, kNameStatusDone));
    } catch (...) {
        // High-speed mode must not outlive the attempt; its own failure replaces the first.
        send(DeviceService::highSpeedModeCommand(false));
        throw;
    }
    // On the success path a failing off command propagates to the caller even though the avatar
    // and the name were already sent.
    send(DeviceService::highSpeedModeCommand(false));
    return true;
}

UserInfoService::ProgressStream UserInfoService::respondAvatarRequest(
    std::int64_t deviceAvatarCRC, std::int64_t localAvatarCRC, const std::string& nickname,
    const std::string& avatarZipPath, std::int64_t totalBytes, QZTransferAdapterKind adapter,
    const TransferService& transferService) const {
    return respondAvatarRequest(deviceAvatarCRC, localAvatarCRC, nickname, avatarZipPath, totalBytes, adapter,
                                transferService.transferEngine(), transferService.sessionID());
}

UserInfoService::ProgressStream UserInfoService::respondAvatarRequest(
    std::int64_t deviceAvatarCRC, std::int64_t localAvatarCRC, const std::string& nickname,
    const std::string& avatarZipPath, std::int64_t totalBytes, QZTransferAdapterKind adapter,
    std::shared_ptr<TransferEngine> transferEngine, QZBLESessionID sessionID) const {
    // Stream and producer end are made first so that both the task and the termination handler can
    // capture the producer.
    auto [stream, out] = ProgressStream::makeStream();
    // Everything is captured by value, executor and engine by shared ownership, so the task does
    // not depend on this service outliving the call.
    async::Task<void> task([executor = executor_, builder = builder_, out = out, deviceAvatarCRC,
                            localAvatarCRC, nickname, avatarZipPath, totalBytes, adapter,
                            engine = std::move(transferEngine), sessionID = std::move(sessionID)] {
        // Built once so that every failure path and the success path send the same frame.
        const auto highSpeedOff = DeviceService::highSpeedModeCommand(false);
        // Every failure ends the stream once high-speed mode off has been tried; the error is
        // handed over only after its handler has been left, so the consumer holds the last
        // reference to it.
        const auto failWith = [&](std::exception_ptr error) {
            sendQuietly(*executor, highSpeedOff);
            out.finish(std::move(error));
        };
        // One slot serves all three try blocks; the check right after each block decides whether
        // to stop there.
        std::exception_ptr failure;
        // Matching checksums: no transfer, no high-speed mode, no progress values; a failing name
        // frame still goes through failWith, which then tries high-speed off although it was never
        // turned on.
        if (deviceAvatarCRC == localAvatarCRC) {
            try {
                (void)executor->execute(builder.sendUserName(nickname, deviceAvatarCRC, kNameStatusDone));
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) return failWith(std::move(failure));
            return out.finish();
        }
        // Checked only on the transfer path, so a missing engine does not block the equal-checksum
        // answer; high-speed is not on yet, so no off command is sent.
        if (!engine) return out.finishThrowing(QZBLEError::vendorFailed("transfer engine is required"));
        try {
            // The job ID is "avatar-" followed by the session's raw ID, e.g. session "abc" gives
            // "avatar-abc". High-speed on sits in the first command list and the name frame, with
            // the local checksum, in the second; the engine runs them along with the transfer.
            PackagedTransferJob job{
                TransferRequest{"avatar-" + sessionID.rawValue(), sessionID, QZTransferKind::avatar, adapter,
                                avatarZipPath, totalBytes, std::nullopt, std::nullopt, std::nullopt, 1, true,
                                std::nullopt, std::nullopt, std::nullopt},
                {PackagedTransferCommand::execute(DeviceService::highSpeedModeCommand(true))},
                {PackagedTransferCommand::execute(
                    builder.sendUserName(nickname, localAvatarCRC, kNameStatusDone))},
                {}};
            // Progress values are forwarded one by one until the engine's stream ends; an
            // exception from the engine or from next() lands in the catch below.
            auto progress = engine->runPackagedJob(std::move(job), executor);
            while (auto value = progress.next()) out.yield(std::move(*value));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) return failWith(std::move(failure));
        // Reached only after the job's stream ended normally; if this off command fails, failWith
        // sends it once more before ending the stream with the error.
        try {
            (void)executor->execute(highSpeedOff);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) return failWith(std::move(failure));
        out.finish();
    });
    // When the stream ends from the consumer side, the task is cancelled; the handler holds a copy
    // of the task, so it stays reachable after this function returns.
    out.setOnTermination([task](async::StreamTermination) { task.cancel(); });
    return std::move(stream);
}

}  // namespace qzble
