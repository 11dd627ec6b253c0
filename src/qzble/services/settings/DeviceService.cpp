/*
 * Sends device-control commands. Most methods build their frame with the member builder and hand
 * it to the shared executor in a single call. The clock methods build a fresh Gregorian builder
 * instead, and the high-speed frame is assembled here. Nothing changes after construction, so the
 * methods may be called in any order.
 */
#include "qzble/services/settings/DeviceService.hpp"

#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/services/settings/detail/SettingsFrames.hpp"
#include "qzble/support/TimeZone.hpp"

namespace qzble {

using namespace settings_detail;

namespace {
// Command byte of the high-speed frame; no builder method produces it, so the frame is assembled
// in highSpeedModeCommand.
constexpr std::uint8_t kHighSpeedMode = 0x87;
}

DeviceService::DeviceService(std::shared_ptr<BLECommandExecutor> executor) : executor_(std::move(executor)) {}

BLECommand DeviceService::highSpeedModeCommand(bool enabled) {
    return command(
        buildFrame(kStandardHeader, kSystemChannel, kHighSpeedMode, Bytes{kLegacyMarker, flag(enabled)}),
        false, std::nullopt, std::nullopt);
}

void DeviceService::findBand() {
    executor_->execute(builder_.findDevice());
}

void DeviceService::syncTime(std::chrono::system_clock::time_point date, const TimeZone& timeZone) {
    // Uses a Gregorian builder rather than the member builder, so the date fields are always
    // Gregorian; the whole returned list is handed to executeInOrder.
    executeInOrder(*executor_,
                   BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).currentTime(date, timeZone));
}

void DeviceService::syncTimeZone(const TimeZone& timeZone, std::chrono::system_clock::time_point date) {
    const auto commands =
        BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).currentTime(date, timeZone);
    // Index 1 is the time-zone frame of currentTime's list; a list shorter than two sends nothing
    // and reports no error.
    if (commands.size() >= 2) executor_->execute(commands[1]);
}

void DeviceService::resetBand() {
    executor_->execute(builder_.factoryReset());
}

void DeviceService::setQrCode(const std::string& qr, std::int64_t type) {
    executor_->execute(builder_.sendQRCode(qr, clampedByte(type)));
}

void DeviceService::setShakeTakePhoto(bool enabled) {
    executor_->execute(builder_.setTakePicture(enabled));
}

void DeviceService::sendCameraPreviewState(bool isResume) {
    executor_->execute(builder_.sendCameraPreviewState(isResume));
}

void DeviceService::sendCameraPhotoState(std::int64_t state, std::int64_t error, std::int64_t number) {
    executor_->execute(builder_.sendCameraPhotoState(state, error, number));
}

void DeviceService::openWifiAp(std::optional<DeviceWifiApOpenReason> reason) {
    executor_->execute(builder_.openWifiAp(reason));
}

void DeviceService::closeWifiAp() {
    executor_->execute(builder_.closeWifiAp());
}

void DeviceService::setHighSpeedMode(bool enabled) {
    executor_->execute(highSpeedModeCommand(enabled));
}

}  // namespace qzble
