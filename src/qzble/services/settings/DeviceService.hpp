#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qzble/services/settings/DeviceSetupCommandBuilder.hpp"
#include "qzble/services/settings/DeviceWifiApOpenReason.hpp"

namespace qzble {

class BLECommandExecutor;
class TimeZone;

/// The session's device-control service: find, clock, factory reset, QR code, camera states,
/// Wi-Fi access point and high-speed mode. Each call sends its command(s) through the executor,
/// one after the other, and fails with the executor's error unchanged; none returns data.
/// Stateless: calls may overlap from any thread (the executor orders their frames).
class DeviceService {
  public:
    /// `executor` must not be null.
    explicit DeviceService(std::shared_ptr<BLECommandExecutor> executor);
    DeviceService(const DeviceService&) = delete;
    DeviceService& operator=(const DeviceService&) = delete;

    void findBand();
    /// The local date-time frame, then the time-zone frame; a failed first frame sends no second.
    void syncTime(std::chrono::system_clock::time_point date, const TimeZone& timeZone);
    /// The time-zone frame alone.
    void syncTimeZone(const TimeZone& timeZone, std::chrono::system_clock::time_point date);
    void resetBand();
    /// `type` is clamped to 0-255.
    void setQrCode(const std::string& qr, std::int64_t type);
    void setShakeTakePhoto(bool enabled);
    void sendCameraPreviewState(bool isResume);
    /// Each value clamped to 0-255.
    void sendCameraPhotoState(std::int64_t state, std::int64_t error, std::int64_t number);
    void openWifiAp(std::optional<DeviceWifiApOpenReason> reason);
    void closeWifiAp();
    void setHighSpeedMode(bool enabled);

    /// AB 00 04 FF 87 80 enabled: awaits nothing and sets no expected header or command.
    static BLECommand highSpeedModeCommand(bool enabled);

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const DeviceSetupCommandBuilder& builder() const { return builder_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    DeviceSetupCommandBuilder builder_;
};

}  // namespace qzble
