#pragma once

#include <cstdint>
#include <optional>

#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBoundDeviceInfo.hpp"
#include "qzble/model/QZConnectionPairingResult.hpp"
#include "qzble/session/DeviceInfoResponse.hpp"

namespace qzble {

/// Folds the device's answers, one at a time, into one device-information record, and keeps the
/// link-state answers that the record has no field for. A plain value: no lock, no log, never
/// fails. Applying the same answer twice gives the same result as applying it once.
class DeviceInfoAccumulator {
  public:
    /// Starts from `deviceInfo` as it is, sources included.
    explicit DeviceInfoAccumulator(QZBLEDeviceInfo deviceInfo) : deviceInfo_(std::move(deviceInfo)) {}

    void apply(const DeviceInfoResponse& response);
    /// Stores the host's record whole; its MAC and serial number stay out of `mac` and `sn`.
    void updateBoundDeviceInfo(const QZBoundDeviceInfo& info);

    const QZBLEDeviceInfo& deviceInfo() const { return deviceInfo_; }
    const std::optional<QZFirmwareExtensionInfo>& firmwareExtension() const { return firmwareExtension_; }
    std::optional<bool> isClassicBluetoothConnected() const { return isClassicBluetoothConnected_; }
    std::optional<bool> isAudioBluetoothConnected() const { return isAudioBluetoothConnected_; }
    std::optional<std::int64_t> dialMarketVersion() const { return dialMarketVersion_; }
    std::optional<std::uint8_t> bondStatus() const { return bondStatus_; }
    std::optional<QZConnectionPairingResult> connectionPairingResult() const {
        return connectionPairingResult_;
    }

  private:
    void applyCapabilities(const QZConnectionCapabilities& c);
    void applyFirmware(const QZFirmwareInfo& f);
    void applyFirmwareExtension(const QZFirmwareExtensionInfo& e);

    QZBLEDeviceInfo deviceInfo_;
    std::optional<QZFirmwareExtensionInfo> firmwareExtension_;
    std::optional<bool> isClassicBluetoothConnected_;
    std::optional<bool> isAudioBluetoothConnected_;
    std::optional<std::int64_t> dialMarketVersion_;
    std::optional<std::uint8_t> bondStatus_;
    std::optional<QZConnectionPairingResult> connectionPairingResult_;
};

}  // namespace qzble
